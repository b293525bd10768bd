import { render } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { Badge, badgeColor, severityColor } from "./Badge";

describe("badgeColor", () => {
  it.each([
    ["critical", "#ef4444"],
    ["Critical", "#ef4444"],
    ["CRITICAL", "#ef4444"],
    ["high", "#f97316"],
    ["medium", "#eab308"],
    ["low", "#22c55e"],
    ["info", "#3b82f6"],
    ["clean", "#22c55e"],
    ["Suspicious", "#eab308"],
    ["malicious", "#ef4444"],
    ["unknown", "#64748b"],
    ["free", "#64748b"],
    ["Pro", "#3b82f6"],
    ["enterprise", "#8b5cf6"],
    ["bundle", "#8b5cf6"],
    ["platinum", "#64748b"],
    ["", "#64748b"],
    // Names that exist on every object must not be taken for table entries.
    ["constructor", "#64748b"],
    ["toString", "#64748b"],
    ["__proto__", "#64748b"],
  ])("%s → %s", (label, colour) => {
    expect(badgeColor(label)).toBe(colour);
  });
});

describe("severityColor", () => {
  it.each([
    ["critical", "#ef4444"],
    ["high", "#f97316"],
    ["medium", "#eab308"],
    ["Critical", "#eab308"],
    ["HIGH", "#eab308"],
    ["anything", "#eab308"],
  ])("%s → %s", (severity, colour) => {
    expect(severityColor(severity)).toBe(colour);
  });
});

describe("Badge", () => {
  it("keeps its label and draws it in the label's colour with alpha background and border", () => {
    const { getByText } = render(<Badge label="Critical" />);
    const badge = getByText("Critical").closest("span.badge")!;
    expect(badge.className).toBe("badge");
    const style = badge.getAttribute("style")!;
    expect(style).toMatch(/(^|;\s*)color: (#ef4444|rgb\(239, 68, 68\))/);
    expect(style).toMatch(/background: (#ef444422|rgba\(239, 68, 68, 0\.13)/);
    expect(style).toMatch(/border: 1px solid (#ef444444|rgba\(239, 68, 68, 0\.26)/);
  });
});
