import { describe, expect, it } from "vitest";
import { errorText, invoke } from "./bridge";
import { installBridge } from "./test/bridge-mock";

describe("invoke", () => {
  it("hands the name and arguments to the page bridge and resolves with the reply", async () => {
    const bridge = installBridge().on("get_alerts", (args) => [{ id: args.limit }]);
    await expect(invoke("get_alerts", { limit: 5 })).resolves.toEqual([{ id: 5 }]);
    expect(bridge.calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "get_alerts", args: { limit: 5 } },
    ]);
  });

  it("sends an empty object when a command takes no arguments", async () => {
    const bridge = installBridge().reply("logout", null);
    await invoke("logout");
    expect(bridge.calls[0].args).toEqual({});
  });

  it("rejects with the shell's text unchanged", async () => {
    installBridge().fail("login", "Login failed (401): bad password");
    await expect(invoke("login", {})).rejects.toBe("Login failed (401): bad password");
  });

  it("turns a missing page bridge into a rejection", async () => {
    delete window.__HALVOREN__;
    await expect(invoke("logout")).rejects.toBeInstanceOf(TypeError);
  });
});

describe("errorText", () => {
  it.each([
    ["Not authenticated", "Not authenticated"],
    [new Error("boom"), "boom"],
    [{ code: 1 }, '{"code":1}'],
    [undefined, "undefined"],
  ])("%s", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
