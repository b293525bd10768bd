import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import axe from "axe-core";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { RootView } from "./screens/RootView";
import { installBridge, signedInBridge, type MockBridge } from "./test/bridge-mock";
import indexHtml from "../index.html?raw";

// The page's language and title come from index.html, as in the program.
beforeAll(() => {
  const page = new DOMParser().parseFromString(indexHtml, "text/html");
  document.documentElement.lang = page.documentElement.lang;
  document.title = page.title;
});

// WCAG 2.1 A and AA and axe's best practices. Colour contrast needs a layout that jsdom does
// not have, and the palette is fixed anyway.
async function violations(): Promise<string[]> {
  const result = await axe.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
    rules: { "color-contrast": { enabled: false } },
  });
  return result.violations.map(
    (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
  );
}

const alerts = [
  {
    id: 1,
    severity: "critical",
    message: "Trojan found",
    file_path: "C:\\x.exe",
    created_at: "2026-01-01T00:00:00Z",
  },
  { id: 2, severity: "Medium", message: "Odd file", file_path: null, created_at: "" },
];

async function signedIn(bridge: MockBridge) {
  render(<RootView />);
  fireEvent.input(await screen.findByLabelText("Email"), { target: { value: "ana@example.com" } });
  fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
  await waitFor(() => expect(bridge.names()).toContain("show_window"));
  await screen.findByRole("heading", { name: "Dashboard" });
}

const open = async (entry: string, heading: string) => {
  fireEvent.click(screen.getByRole("button", { name: entry }));
  await screen.findByRole("heading", { level: 1, name: heading });
};

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

// Each state: how to reach it from a fresh page with this bridge, and what shows once there.
const states: [string, () => Promise<void>][] = [
  [
    "sign-in",
    async () => {
      installBridge();
      render(<RootView />);
      await screen.findByLabelText("Email");
    },
  ],
  [
    "sign-in, busy",
    async () => {
      installBridge().hold("login");
      render(<RootView />);
      fireEvent.input(await screen.findByLabelText("Email"), {
        target: { value: "ana@example.com" },
      });
      fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
      click("Sign in");
      await screen.findByRole("button", { name: "Signing in…" });
    },
  ],
  [
    "sign-in, failed",
    async () => {
      installBridge().fail("login", "Login failed (401): Invalid e-mail address or password");
      render(<RootView />);
      fireEvent.input(await screen.findByLabelText("Email"), {
        target: { value: "ana@example.com" },
      });
      fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
      click("Sign in");
      await screen.findByRole("alert");
    },
  ],
  [
    "home with alerts and a scan result",
    async () => {
      vi.spyOn(window, "prompt").mockReturnValue("/tmp/a");
      await signedIn(
        signedInBridge()
          .reply("get_alerts", alerts)
          .reply("scan_file", { threat_level: "suspicious", score: 0.4, status: "completed" }),
      );
      await screen.findByText("Trojan found");
      click("Scan a file");
      await screen.findByText("Scan result:");
    },
  ],
  [
    "home, scanning",
    async () => {
      vi.spyOn(window, "prompt").mockReturnValue("/tmp/a");
      const bridge = signedInBridge();
      bridge.hold("scan_file");
      await signedIn(bridge);
      click("Scan a file");
      await screen.findByRole("button", { name: "Scanning…" });
    },
  ],
  [
    "home, failed load and no devices",
    async () => {
      await signedIn(
        signedInBridge().fail("get_threat_stats", "Not authenticated").reply("get_vpn_keys", []),
      );
      await screen.findByRole("alert");
      fireEvent.click(screen.getByRole("switch", { name: "VPN Protection" }));
      await waitFor(() => expect(screen.getAllByRole("alert")).toHaveLength(2));
    },
  ],
  [
    "VPN, connected",
    async () => {
      await signedIn(
        signedInBridge().reply("get_vpn_status", { connected: true, server: "US East — New York" }),
      );
      await open("VPN", "VPN");
      await screen.findByText("Connection Stats");
    },
  ],
  [
    "VPN, connecting",
    async () => {
      const bridge = signedInBridge();
      bridge.hold("connect_vpn");
      await signedIn(bridge);
      await open("VPN", "VPN");
      await waitFor(() => expect(bridge.names()).toContain("get_vpn_keys"));
      await new Promise((r) => setTimeout(r, 0));
      click("Connect");
      await screen.findByRole("button", { name: "Connecting…" });
    },
  ],
  [
    "VPN, failed to connect",
    async () => {
      const bridge = signedInBridge().fail("connect_vpn", "Failed to install tunnel: exit code 1");
      await signedIn(bridge);
      await open("VPN", "VPN");
      await waitFor(() => expect(bridge.names()).toContain("get_vpn_keys"));
      await new Promise((r) => setTimeout(r, 0));
      click("Connect");
      await screen.findByRole("alert");
    },
  ],
  [
    "threats, loading",
    async () => {
      const bridge = signedInBridge();
      await signedIn(bridge);
      bridge.hold("get_alerts");
      await open("Threats", "Threats");
      screen.getByText("Loading…");
    },
  ],
  [
    "threats, filtered list",
    async () => {
      await signedIn(signedInBridge().reply("get_alerts", alerts));
      await open("Threats", "Threats");
      await screen.findByText("2 total");
      click("Critical");
      screen.getByText("Trojan found");
    },
  ],
  [
    "threats, empty under a chip",
    async () => {
      await signedIn(signedInBridge());
      await open("Threats", "Threats");
      click("High");
      await screen.findByText("No high severity threats found.");
    },
  ],
  [
    "threats, failed load",
    async () => {
      const bridge = signedInBridge();
      await signedIn(bridge);
      bridge.fail("get_alerts", "Failed to fetch alerts (500)");
      await open("Threats", "Threats");
      await screen.findByRole("alert");
    },
  ],
  [
    "settings, checking",
    async () => {
      await signedIn(signedInBridge());
      await open("Settings", "Settings");
      click("Check");
      screen.getByRole("button", { name: "Checking…" });
    },
  ],
  [
    "settings, checked",
    async () => {
      vi.useFakeTimers({ shouldAdvanceTime: true });
      await signedIn(signedInBridge());
      await open("Settings", "Settings");
      click("Check");
      await vi.advanceTimersByTimeAsync(1500);
      await screen.findByText("You're on the latest version (0.1.0).");
    },
  ],
];

describe("accessibility", () => {
  it.each(states)("%s: axe finds nothing", async (_, reach) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await reach();
    expect(await violations()).toEqual([]);
  });
});
