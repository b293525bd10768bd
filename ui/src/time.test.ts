import { describe, expect, it } from "vitest";
import { formatRelativeTime } from "./time";

const now = Date.parse("2026-03-10T12:00:00Z");
const ago = (ms: number) => new Date(now - ms).toISOString();
const s = 1000;
const min = 60 * s;
const h = 60 * min;
const d = 24 * h;

describe("formatRelativeTime", () => {
  it.each([
    ["59s ago", ago(59 * s), "just now"],
    ["a minute in the future", ago(-min), "just now"],
    ["a year in the future", ago(-365 * d), "just now"],
    ["exactly 1m", ago(min), "1m ago"],
    ["59m59s", ago(59 * min + 59 * s), "59m ago"],
    ["60m", ago(60 * min), "1h ago"],
    ["23h59m", ago(23 * h + 59 * min), "23h ago"],
    ["24h", ago(24 * h), "1d ago"],
    ["400d", ago(400 * d), "400d ago"],
    ["a date with an offset", "2026-03-10T13:30:00+02:00", "30m ago"],
    ["empty", "", ""],
    ["not a date", "yesterday-ish", ""],
  ])("%s", (_, createdAt, expected) => {
    expect(formatRelativeTime(createdAt, now)).toBe(expected);
  });
});
