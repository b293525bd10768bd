import { expect } from "vitest";

// A busy button looks and acts as a disabled one but keeps the focus: it is marked
// aria-disabled instead, so it stays focusable, and the screen ignores its activations.
export function expectBusy(button: HTMLElement) {
  expect(button.getAttribute("aria-disabled")).toBe("true");
  expect((button as HTMLButtonElement).disabled).toBe(false);
  expect(document.activeElement).toBe(button);
}

// The texts of the page's polite live regions, in page order.
export function statusTexts(): string[] {
  return [...document.querySelectorAll("[role=status]")].map((e) => e.textContent ?? "");
}
