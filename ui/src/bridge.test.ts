import { describe, expect, it } from "vitest";
import { clearSavedAuth, errorText, invoke, readSavedAuth, saveAuth } from "./bridge";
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

describe("the sign-in store", () => {
  it.each([
    ["readSavedAuth", () => readSavedAuth()],
    ["saveAuth", () => saveAuth({ token: "t", email: "e", tier: "free" })],
    ["clearSavedAuth", () => clearSavedAuth()],
  ])("%s stops at the refused load of halvoren.dat", async (_, use) => {
    const bridge = installBridge();
    await expect(use()).rejects.toBe("Command plugin:store|load not allowed by ACL");
    expect(bridge.calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "plugin:store|load", args: { path: "halvoren.dat" } },
    ]);
  });

  it("would never write the access token, even where the store was granted", async () => {
    const written: unknown[] = [];
    window.__HALVOREN__ = {
      invoke(name, args) {
        if (name === "plugin:store|load") return Promise.resolve(7);
        written.push({ name, ...args });
        return Promise.resolve(null);
      },
    };
    await saveAuth({ token: "secret-token", email: "ana@example.com", tier: "pro" });
    expect(JSON.stringify(written)).not.toContain("secret-token");
    expect(written).toContainEqual({ name: "plugin:store|set", rid: 7, key: "email", value: "ana@example.com" });
  });
});
