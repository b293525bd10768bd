import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { installBridge, signedInBridge, type MockBridge } from "../test/bridge-mock";
import { expectBusy, statusTexts } from "../test/busy";
import { formatScore, HomeScreen, isProtected } from "./HomeScreen";
import { dashboardBaseUrl, hostOf } from "../settings";

const dashboard = hostOf(dashboardBaseUrl);

const stats = (critical: number) => ({ total_alerts: 12, critical, high: 1 });
const tile = (label: string) =>
  [...document.querySelectorAll(".stat-label")].find((e) => e.textContent === label)!
    .previousElementSibling!.textContent;
const switchNamed = (name: string) => screen.getByRole("switch", { name });

async function showHome(bridge: MockBridge) {
  const view = render(<HomeScreen onViewAll={() => {}} />);
  await waitFor(() => expect(bridge.names()).toHaveLength(3));
  await new Promise((r) => setTimeout(r, 0));
  return view;
}

describe("load", () => {
  it("asks for stats, five alerts and the VPN status together, in order, and shows them", async () => {
    const bridge = signedInBridge()
      .reply("get_threat_stats", stats(2))
      .reply("get_alerts", [
        {
          id: 1,
          severity: "critical",
          message: "Trojan found",
          file_path: "C:\\x.exe",
          created_at: "",
        },
        { id: 2, severity: "Critical", message: "Odd file", file_path: "", created_at: "" },
        { id: 3, severity: "low", message: "Adware", file_path: null, created_at: "" },
      ])
      .reply("get_vpn_status", { connected: true, server: "x" });
    const held = bridge.hold("get_vpn_status");
    render(<HomeScreen onViewAll={() => {}} />);
    await waitFor(() => expect(bridge.names()).toHaveLength(3));
    expect(bridge.calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "get_threat_stats", args: {} },
      { name: "get_alerts", args: { limit: 5 } },
      { name: "get_vpn_status", args: {} },
    ]);
    // Nothing shows until all three are in.
    await new Promise((r) => setTimeout(r, 0));
    expect(tile("Threats Blocked")).toBe("—");
    expect(screen.queryByText("No recent threats detected")).toBeNull();
    held[0].resolve({ connected: true, server: "x" });

    await waitFor(() => expect(tile("Threats Blocked")).toBe("12"));
    expect(tile("Critical")).toBe("2");
    expect(tile("VPN Status")).toBe("Connected");
    expect(switchNamed("VPN Protection").getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("US East — New York")).toBeTruthy();
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Trojan foundC:\\x.execritical",
      "Odd fileCritical",
      "Adwarelow",
    ]);
    // The icon compares exactly; the badge does not.
    const icon = (row: HTMLElement) => row.querySelector("svg")!.getAttribute("stroke");
    expect(rows.map(icon)).toEqual(["#ef4444", "#eab308", "#eab308"]);
  });

  it.each(["get_threat_stats", "get_alerts", "get_vpn_status"])(
    "when %s fails sets nothing, shows the failure and never the all-clear list",
    async (failing) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const bridge = signedInBridge()
        .reply("get_threat_stats", stats(3))
        .reply("get_alerts", [
          { id: 1, severity: "high", message: "Bad", file_path: null, created_at: "" },
        ])
        .reply("get_vpn_status", { connected: true, server: null })
        .fail(failing, "Not authenticated");
      await showHome(bridge);
      expect((await screen.findByRole("alert")).textContent).toBe(
        "Failed to load home data: Not authenticated",
      );
      expect(warn).toHaveBeenCalledWith("Failed to load home data:", "Not authenticated");
      expect(screen.queryByText("No recent threats detected")).toBeNull();
      expect(screen.queryAllByRole("listitem")).toEqual([]);
      expect(tile("Threats Blocked")).toBe("—");
      expect(tile("Critical")).toBe("—");
      expect(tile("VPN Status")).toBe("Off");
      // The status panel keeps its own rule: no statistics and the toggle on.
      expect(screen.getByText("You're Protected")).toBeTruthy();
    },
  );

  it("shown again after a failure, a load that succeeds clears the error", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge().fail("get_alerts", "Network error: refused");
    const first = await showHome(bridge);
    await screen.findByRole("alert");
    first.unmount();

    bridge.reply("get_alerts", []);
    render(<HomeScreen onViewAll={() => {}} />);
    expect(await screen.findByText("No recent threats detected")).toBeTruthy();
    expect(tile("Threats Blocked")).toBe("7");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows counts of zero as 0", async () => {
    const bridge = signedInBridge().reply("get_threat_stats", {
      total_alerts: 0,
      critical: 0,
      high: 0,
    });
    await showHome(bridge);
    await waitFor(() => expect(tile("Threats Blocked")).toBe("0"));
    expect(tile("Critical")).toBe("0");
  });
});

describe("protection status", () => {
  it.each([
    [true, null, true],
    [true, stats(0), true],
    [true, stats(3), false],
    [false, null, false],
    [false, stats(0), false],
  ])("toggle %s with %j → protected %s", (toggle, s, expected) => {
    expect(isProtected(toggle, s)).toBe(expected);
  });

  it("follows the malware toggle on screen, with no command", async () => {
    const bridge = signedInBridge();
    await showHome(bridge);
    expect(screen.getByText("Real-time protection is active. Your system is secure.")).toBeTruthy();
    const status = screen.getAllByRole("status")[0];
    expect(status.textContent).toBe(
      "You're ProtectedReal-time protection is active. Your system is secure.",
    );
    fireEvent.click(switchNamed("Malware Protection"));
    expect(status.textContent).toBe("At RiskAction required. Review threats below.");
    expect(switchNamed("Malware Protection").getAttribute("aria-checked")).toBe("false");
    expect(bridge.names()).toHaveLength(3);
  });

  it("is at risk with critical alerts", async () => {
    await showHome(signedInBridge().reply("get_threat_stats", stats(3)));
    await screen.findByText("At Risk");
  });
});

describe("VPN toggle", () => {
  it("connects with the first key and shows the server", async () => {
    const bridge = signedInBridge().reply("get_vpn_keys", [
      { id: 9, name: "A" },
      { id: 4, name: "B" },
    ]);
    await showHome(bridge);
    fireEvent.click(switchNamed("VPN Protection"));
    await waitFor(() =>
      expect(switchNamed("VPN Protection").getAttribute("aria-checked")).toBe("true"),
    );
    expect(bridge.calls.slice(3).map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "get_vpn_keys", args: {} },
      { name: "connect_vpn", args: { deviceId: 9 } },
    ]);
    expect(tile("VPN Status")).toBe("Connected");

    fireEvent.click(switchNamed("VPN Protection"));
    await waitFor(() => expect(tile("VPN Status")).toBe("Off"));
    expect(bridge.names().at(-1)).toBe("disconnect_vpn");
    expect(screen.getByText("Not connected")).toBeTruthy();
  });

  it("without devices shows where to add one and does not connect", async () => {
    const bridge = signedInBridge().reply("get_vpn_keys", []);
    await showHome(bridge);
    fireEvent.click(switchNamed("VPN Protection"));
    const box = await screen.findByRole("alert");
    expect(box.textContent).toBe(`No VPN devices configured. Add one at ${dashboard}`);
    expect(switchNamed("VPN Protection").getAttribute("aria-checked")).toBe("false");
    expect(bridge.names()).not.toContain("connect_vpn");
  });

  it.each([
    ["get_vpn_keys", false],
    ["connect_vpn", false],
    ["disconnect_vpn", true],
  ])("a failure of %s shows in the box and leaves the flag", async (failing, connected) => {
    const bridge = signedInBridge()
      .reply("get_vpn_status", { connected, server: null })
      .fail(failing, "Failed to install tunnel: exit code 1");
    await showHome(bridge);
    await waitFor(() => expect(tile("VPN Status")).toBe(connected ? "Connected" : "Off"));
    fireEvent.click(switchNamed("VPN Protection"));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Failed to install tunnel: exit code 1",
    );
    expect(switchNamed("VPN Protection").getAttribute("aria-checked")).toBe(String(connected));
  });
});

describe("scan", () => {
  it("scans the path as typed, busy and focused meanwhile, then shows the level and score", async () => {
    const bridge = signedInBridge();
    const held = bridge.hold("scan_file");
    const prompt = vi.spyOn(window, "prompt").mockReturnValue(" C:\\Users\\ana\\a b.exe");
    await showHome(bridge);
    const button = screen.getByRole("button", { name: "Scan a file" });
    button.focus();
    fireEvent.click(button);
    expect(prompt).toHaveBeenCalledWith("Enter the full path of the file to scan:");
    const busy = await screen.findByRole("button", { name: "Scanning…" });
    expectBusy(busy);
    expect(statusTexts()).toContain("Scanning…");
    fireEvent.click(busy);
    expect(prompt).toHaveBeenCalledOnce();
    await waitFor(() =>
      expect(bridge.calls.at(-1)!.args).toEqual({ path: " C:\\Users\\ana\\a b.exe" }),
    );
    held[0].resolve({ threat_level: "Malicious", score: 0.5, status: "completed" });

    await screen.findByText("Scan result:");
    expect(screen.getByText("Malicious").closest(".badge")).not.toBeNull();
    expect(screen.getByText("Score: 50.0%")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Scan a file" }));
    expect(statusTexts()).toContain("Scan result:MaliciousScore: 50.0%");
    expect(statusTexts()).not.toContain("Scanning…");
  });

  it.each([
    [0.5, "50.0%"],
    [0, "0.0%"],
    [1, "100.0%"],
    [0.12345, "12.3%"],
  ])("score %s shows as %s", (score, text) => {
    expect(formatScore(score)).toBe(text);
  });

  it.each([
    ["cancelled", null],
    ["empty", ""],
  ])("a %s prompt keeps the previous result and error", async (_, answer) => {
    const bridge = signedInBridge().reply("scan_file", {
      threat_level: "clean",
      score: 0,
      status: "completed",
    });
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("/tmp/a");
    await showHome(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
    await screen.findByText("Score: 0.0%");
    bridge.reply("get_vpn_keys", []);
    fireEvent.click(switchNamed("VPN Protection"));
    await screen.findByRole("alert");
    const calls = bridge.calls.length;

    prompt.mockReturnValue(answer);
    fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.calls.length).toBe(calls);
    expect(screen.getByText("Score: 0.0%")).toBeTruthy();
    expect(screen.getByRole("alert")).toBeTruthy();
  });

  it("a failed scan clears the old result and shows the error below the button", async () => {
    const bridge = signedInBridge().reply("scan_file", {
      threat_level: "clean",
      score: 0.1,
      status: "completed",
    });
    vi.spyOn(window, "prompt").mockReturnValue("/tmp/a");
    await showHome(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
    await screen.findByText("Score: 10.0%");
    bridge.fail("scan_file", "Scan timed out");
    fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
    const box = await screen.findByRole("alert");
    expect(box.textContent).toBe("Scan timed out");
    expect(screen.queryByText("Scan result:")).toBeNull();
    expect(box.parentElement!.firstElementChild!.textContent).toBe("Scan a file");
  });
});

describe("recent threats", () => {
  it("shows View all, and rows with the relative time", async () => {
    const onViewAll = vi.fn();
    const created = new Date(Date.now() - 3 * 3600_000).toISOString();
    installBridge()
      .reply("get_threat_stats", stats(0))
      .reply("get_alerts", [
        { id: 5, severity: "medium", message: "M", file_path: "/p", created_at: created },
      ])
      .reply("get_vpn_status", { connected: false, server: null });
    render(<HomeScreen onViewAll={onViewAll} />);
    const row = await screen.findByRole("listitem");
    expect(within(row).getByText("3h ago")).toBeTruthy();
    expect(within(row).getByText("/p")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "View all" }));
    expect(onViewAll).toHaveBeenCalledOnce();
  });
});

describe("scan, as the window draws it", () => {
  // A scan holds the window until it ends: the call may go only once the frame with
  // "Scanning…" and without the last verdict has been drawn, two animation frames on.
  it("draws the busy state and clears the last verdict before it calls scan_file", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    // Runs frames one by one until the scan is called; how many ran before it.
    const framesUntil = async (called: () => boolean) => {
      let ran = 0;
      while (!called()) {
        await waitFor(() => expect(frames.length > 0 || called()).toBe(true));
        if (called()) break;
        frames.splice(0).forEach((run) => run(0));
        ran += 1;
      }
      return ran;
    };
    try {
      const bridge = signedInBridge().reply("scan_file", {
        threat_level: "clean",
        score: 0.03,
        status: "completed",
      });
      vi.spyOn(window, "prompt").mockReturnValue("/tmp/a.txt");
      await showHome(bridge);
      const scans = () => bridge.names().filter((n) => n === "scan_file").length;
      fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
      await framesUntil(() => scans() === 1);
      await screen.findByText("Scan result:");

      fireEvent.click(screen.getByRole("button", { name: "Scan a file" }));
      expect(await framesUntil(() => scans() === 2)).toBeGreaterThanOrEqual(2);
      const call = bridge.calls.at(-1)!;
      expect(call.page).toContain("Scanning…");
      expect(call.page).not.toContain("Scan result:");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
