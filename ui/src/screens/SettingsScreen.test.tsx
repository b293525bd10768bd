import { act, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge-mock";
import { expectBusy, statusTexts } from "../test/busy";
import { SettingsScreen } from "./SettingsScreen";
import { dashboardBaseUrl, siteBaseUrl } from "../settings";

const auth = {
  token: "t",
  email: "a.very.long.address.for.testing@example.com",
  tier: "enterprise",
};

describe("SettingsScreen", () => {
  it("shows the account and three local switches that call nothing", () => {
    const bridge = installBridge();
    render(<SettingsScreen auth={auth} onLogout={() => {}} />);
    expect(screen.getByText(auth.email)).toBeTruthy();
    expect(screen.getByText("enterprise").closest(".badge")).not.toBeNull();
    const state = () =>
      screen
        .getAllByRole("switch")
        .map((s) => [s.getAttribute("aria-label"), s.getAttribute("aria-checked")]);
    expect(state()).toEqual([
      ["Real-time protection", "true"],
      ["Start on login", "true"],
      ["Auto-quarantine", "false"],
    ]);
    for (const s of screen.getAllByRole("switch")) fireEvent.click(s);
    expect(state().map(([, checked]) => checked)).toEqual(["false", "false", "true"]);
    expect(bridge.calls).toEqual([]);
  });

  it("links to billing and to the device page, each named for what it opens after its visible word", () => {
    installBridge();
    render(<SettingsScreen auth={auth} onLogout={() => {}} />);
    const link = (name: string) => screen.getByRole("link", { name }) as HTMLAnchorElement;
    const links = [
      link("Open subscription management in the browser"),
      link("Open VPN device management in the browser"),
    ];
    expect(links.map((l) => [l.textContent, l.href, l.target, l.rel])).toEqual([
      ["Open", `${siteBaseUrl}/billing`, "_blank", "noreferrer"],
      ["Open", `${dashboardBaseUrl}/vpn/keys`, "_blank", "noreferrer"],
    ]);
    // The underline under the pointer reaches the text only when the link is the flex box.
    expect(links.map((l) => l.className)).toEqual(["ext-link open-link", "ext-link open-link"]);
  });

  it("checks for updates for 1500 ms and always ends with the same message", () => {
    vi.useFakeTimers();
    const bridge = installBridge();
    render(<SettingsScreen auth={auth} onLogout={() => {}} />);
    for (let round = 0; round < 2; round++) {
      const button = screen.getByRole("button", { name: "Check" });
      button.focus();
      fireEvent.click(button);
      const busy = screen.getByRole("button", { name: "Checking…" });
      expectBusy(busy);
      expect(statusTexts()).toEqual(["", "Checking…"]);
      expect(busy.querySelector("svg")!.getAttribute("class")).toContain("spin");
      expect(screen.queryByText("You're on the latest version (0.1.0).")).toBeNull();
      act(() => {
        vi.advanceTimersByTime(1499);
      });
      expect(screen.getByRole("button", { name: "Checking…" })).toBeTruthy();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(statusTexts()).toEqual(["You're on the latest version (0.1.0).", ""]);
      expect(document.activeElement).toBe(button);
      expect(
        screen.getByRole("button", { name: "Check" }).querySelector("svg")!.getAttribute("class"),
      ).not.toContain("spin");
    }
    expect(bridge.calls).toEqual([]);
  });

  it("a check left unfinished changes nothing when its timer fires", () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error");
    installBridge();
    const view = render(<SettingsScreen auth={auth} onLogout={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    view.unmount();
    view.rerender(<SettingsScreen auth={auth} onLogout={() => {}} />);
    act(() => {
      vi.advanceTimersByTime(1500);
    });
    expect(screen.queryByText("You're on the latest version (0.1.0).")).toBeNull();
    expect(screen.getByRole("button", { name: "Check" })).toBeTruthy();
    expect(error).not.toHaveBeenCalled();
  });

  it("signs out through the handler", () => {
    installBridge();
    const onLogout = vi.fn();
    render(<SettingsScreen auth={auth} onLogout={onLogout} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(onLogout).toHaveBeenCalledOnce();
  });
});
