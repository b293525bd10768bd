import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { signedInBridge, type MockBridge } from "../test/bridge-mock";
import { expectBusy, statusTexts } from "../test/busy";
import { VpnScreen } from "./VpnScreen";
import { dashboardBaseUrl, hostOf } from "../settings";

const dashboard = hostOf(dashboardBaseUrl);

async function showVpn(bridge: MockBridge) {
  render(<VpnScreen />);
  await waitFor(() => expect(bridge.names()).toEqual(["get_vpn_status", "get_vpn_keys"]));
  await new Promise((r) => setTimeout(r, 0));
}

const button = () => screen.getByRole("button") as HTMLButtonElement;
const server = () => screen.getByText("New York, USA").closest("li")!;

describe("VpnScreen", () => {
  it("connects with the first key loaded, busy meanwhile, then shows the tunnel", async () => {
    const bridge = signedInBridge().reply("get_vpn_keys", [
      { id: 3, name: "Desk" },
      { id: 8, name: "Phone" },
    ]);
    const held = bridge.hold("connect_vpn");
    await showVpn(bridge);
    expect(screen.getByText("Disconnected")).toBeTruthy();
    expect(screen.getByText("Your traffic is not encrypted")).toBeTruthy();
    expect(screen.queryByText("Connection Stats")).toBeNull();
    expect(server().className).toBe("server");

    button().focus();
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe("Connecting…"));
    expectBusy(button());
    expect(statusTexts()).toEqual(["DisconnectedYour traffic is not encrypted", "Connecting…"]);
    fireEvent.click(button());
    expect(bridge.names().filter((n) => n === "connect_vpn")).toHaveLength(1);
    expect(bridge.calls.at(-1)).toMatchObject({ name: "connect_vpn", args: { deviceId: 3 } });
    held[0].resolve({ unexpected: "reply" });

    await screen.findByText("Tunneled via US East — New York");
    expect(statusTexts()).toEqual(["ConnectedTunneled via US East — New York", ""]);
    expect(document.activeElement).toBe(button());
    expect(screen.getByRole("img", { name: "In use" }).className).toBe("server-dot");
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(button().textContent).toBe("Disconnect");
    expect(server().className).toBe("server in-use");
    expect(screen.getByText("Connection Stats")).toBeTruthy();
    const tiles = [...document.querySelectorAll(".connection-tile")].map((t) => t.textContent);
    expect(tiles).toEqual(["— msLatency", "— MBData Sent", "— MBData Received"]);
  });

  it("disconnects, busy meanwhile", async () => {
    const bridge = signedInBridge().reply("get_vpn_status", { connected: true, server: null });
    const held = bridge.hold("disconnect_vpn");
    await showVpn(bridge);
    expect(screen.getByText("Tunneled via Halvoren VPN")).toBeTruthy();
    // Connected to no named server: none of the list is in use.
    expect(server().className).toBe("server");
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe("Disconnecting…"));
    held[0].resolve(null);
    await screen.findByText("Disconnected");
    expect(button().textContent).toBe("Connect");
  });

  it("marks the server in use when the status names it", async () => {
    await showVpn(
      signedInBridge().reply("get_vpn_status", { connected: true, server: "US East — New York" }),
    );
    await waitFor(() => expect(server().className).toBe("server in-use"));
  });

  it("without keys shows where to add a device, with no call and no busy state", async () => {
    const bridge = signedInBridge().reply("get_vpn_keys", []);
    await showVpn(bridge);
    fireEvent.click(button());
    expect((await screen.findByRole("alert")).textContent).toBe(
      `No VPN devices configured. Add a device at ${dashboard}/vpn/keys`,
    );
    expect(button().textContent).toBe("Connect");
    expect(bridge.names()).toHaveLength(2);
  });

  it("after a failed load says there are no devices even when the account has some", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge().fail("get_vpn_status", "Network error: timed out");
    await showVpn(bridge);
    expect(warn).toHaveBeenCalledWith("Failed to load VPN status:", "Network error: timed out");
    expect(screen.getByText("Disconnected")).toBeTruthy();
    fireEvent.click(button());
    expect((await screen.findByRole("alert")).textContent).toContain("No VPN devices configured");
    expect(bridge.names()).not.toContain("connect_vpn");
  });

  it.each([
    ["connect_vpn", false, "Disconnected"],
    ["disconnect_vpn", true, "Connected"],
  ])("a failure of %s shows in the box and keeps the status", async (failing, connected, title) => {
    const bridge = signedInBridge()
      .reply("get_vpn_status", { connected, server: null })
      .fail(failing, "WireGuard not found");
    await showVpn(bridge);
    fireEvent.click(button());
    expect((await screen.findByRole("alert")).textContent).toBe("WireGuard not found");
    expect(screen.getByText(title)).toBeTruthy();
    expect(button().getAttribute("aria-disabled")).toBeNull();
  });

  it("links to the device page on the dashboard", async () => {
    await showVpn(signedInBridge());
    const link = screen.getByRole("link") as HTMLAnchorElement;
    expect(link.textContent).toBe(dashboard);
    expect(link.href).toBe(`${dashboardBaseUrl}/vpn/keys`);
    expect([link.target, link.rel]).toEqual(["_blank", "noreferrer"]);
    expect(link.closest(".device-footer")!.textContent).toBe(
      `Add or manage VPN devices at ${dashboard}`,
    );
  });
});
