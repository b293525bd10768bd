import { describe, expect, it } from "vitest";
import { clearSavedAuth, readSavedAuth, saveAuth } from "./store";
import { installBridge } from "./test/bridge-mock";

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
    expect(written).toContainEqual({
      name: "plugin:store|set",
      rid: 7,
      key: "email",
      value: "ana@example.com",
    });
  });
});
