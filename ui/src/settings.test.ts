import { describe, expect, it } from "vitest";
import { hostOf } from "./settings";

describe("hostOf", () => {
  it.each([
    ["https://halvoren.com", "halvoren.com"],
    ["https://dashboard.halvoren.com", "dashboard.halvoren.com"],
    ["https://localhost:8443", "localhost:8443"],
  ])("%s shows as %s", (origin, host) => {
    expect(hostOf(origin)).toBe(host);
  });
});
