import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HomeScreen } from "./screens/HomeScreen";
import { RootView } from "./screens/RootView";
import { SettingsScreen } from "./screens/SettingsScreen";
import { VpnScreen } from "./screens/VpnScreen";
import { installBridge, signedInBridge } from "./test/bridge-mock";

// WebKitGTK tells the accessibility bus of nodes that are added, and of nothing that changes
// inside a node. So every change a screen reader must hear has to arrive as a new element,
// inside a live region (or as a new control), never as new text in an old node.
// What came, read as it came: a busy text is gone again by the time the test looks.
let heardTexts: string[] = [];
let addedButtons: string[] = [];
let observer: MutationObserver;
function note(records: MutationRecord[]) {
  for (const r of records) {
    for (const n of r.addedNodes) {
      if (!(n instanceof Element)) continue;
      if (n.closest("[role=status], [role=alert]") != null) heardTexts.push(n.textContent ?? "");
      if (n.tagName === "BUTTON") addedButtons.push(n.textContent ?? "");
    }
  }
}
beforeEach(() => {
  heardTexts = [];
  addedButtons = [];
  observer = new MutationObserver(note);
  observer.observe(document.body, { childList: true, subtree: true });
});
afterEach(() => observer.disconnect());

// The texts that came as new elements inside a live region since the last call.
function heard(): string[] {
  note(observer.takeRecords());
  const texts = heardTexts;
  heardTexts = [];
  return texts;
}

// The controls that came anew since the last call, by their text.
function newButtons(): string[] {
  note(observer.takeRecords());
  const buttons = addedButtons;
  addedButtons = [];
  return buttons;
}

describe("changes come as new nodes", () => {
  it("sign-in: busy, then the error", async () => {
    const held = installBridge().hold("login");
    render(<RootView />);
    fireEvent.input(await screen.findByLabelText("Email"), { target: { value: "a@b.co" } });
    fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
    heard();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(heard()).toContain("Signing in…");
    held[0].reject("Login failed (401): no");
    await screen.findByRole("alert");
    expect(heard()).toContain("Login failed (401): no");
  });

  it("a scan: busy, then each verdict, the same one twice included", async () => {
    const bridge = signedInBridge().reply("scan_file", {
      threat_level: "clean",
      score: 0.03,
      status: "completed",
    });
    vi.spyOn(window, "prompt").mockReturnValue("/tmp/a.txt");
    render(<HomeScreen onViewAll={() => {}} />);
    await waitFor(() => expect(bridge.names()).toHaveLength(3));
    for (let round = 0; round < 2; round++) {
      heard();
      fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
      await screen.findByText("Scan result:");
      const texts = heard();
      expect(texts).toContain("Scanning…");
      expect(texts).toContain("Scan result:cleanScore: 3.0%");
    }
  });

  it("the update check: busy, then its answer", async () => {
    vi.useFakeTimers();
    try {
      installBridge();
      render(
        <SettingsScreen auth={{ token: "t", email: "a@b.co", tier: "pro" }} onLogout={() => {}} />,
      );
      act(() => {
        fireEvent.click(screen.getByRole("button", { name: "Check" }));
      });
      expect(heard()).toContain("Checking…");
      act(() => {
        vi.advanceTimersByTime(1500);
      });
      expect(heard()).toContain("You're on the latest version (0.1.0).");
    } finally {
      vi.useRealTimers();
    }
  });

  it("the VPN panel: its state, and a new button named for what it does next", async () => {
    const bridge = signedInBridge();
    render(<VpnScreen />);
    await waitFor(() => expect(bridge.names()).toEqual(["get_vpn_status", "get_vpn_keys"]));
    heard();
    screen.getByRole("button", { name: "Connect" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByText("Connected");
    const texts = heard();
    expect(texts).toEqual(
      expect.arrayContaining(["Connecting…", "Connected", "Tunneled via US East — New York"]),
    );
    expect(newButtons()).toEqual(["Disconnect"]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Disconnect" }));

    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await screen.findByText("Disconnected");
    expect(heard()).toEqual(expect.arrayContaining(["Disconnecting…", "Disconnected"]));
  });
});

describe("the sign-in fields", () => {
  const fields = () => [screen.getByLabelText("Email"), screen.getByLabelText("Password")];

  it("are not invalid before anything failed, and are after the form's check refused one", async () => {
    installBridge();
    render(<RootView />);
    await screen.findByLabelText("Email");
    expect(fields().map((f) => f.getAttribute("aria-invalid"))).toEqual(["false", "false"]);
    fireEvent.invalid(fields()[0]);
    expect(fields().map((f) => f.getAttribute("aria-invalid"))).toEqual(["true", "false"]);
  });

  it("are both invalid after a failed sign-in, and not once it is tried again", async () => {
    const bridge = installBridge().fail("login", "Login failed (401): no");
    render(<RootView />);
    fireEvent.input(await screen.findByLabelText("Email"), { target: { value: "a@b.co" } });
    fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("alert");
    expect(fields().map((f) => f.getAttribute("aria-invalid"))).toEqual(["true", "true"]);
    bridge.hold("login");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("button", { name: "Signing in…" });
    expect(fields().map((f) => f.getAttribute("aria-invalid"))).toEqual(["false", "false"]);
  });
});
