import { useEffect, useState } from "preact/hooks";
import { useAlive } from "../alive";
import { invoke } from "../bridge";
import { BusyStatus } from "../components/BusyStatus";
import { CapsText } from "../components/CapsText";
import { ConnectionStatTile } from "../components/ConnectionStatTile";
import { ErrorBox } from "../components/ErrorBox";
import { ExternalLink } from "../components/ExternalLink";
import { Screen, ScreenHeading } from "../components/Screen";
import { ExternalLink as ExternalLinkIcon, Globe, Server, Wifi, WifiOff } from "../icons";
import { vpnServers } from "../servers";
import { dashboardBaseUrl, hostOf } from "../settings";
import type { VpnKey, VpnStatus } from "../types";
import { useKeptFocus } from "../keptFocus";
import { useVpnConnection } from "../vpnConnection";

export function VpnScreen() {
  const [keys, setKeys] = useState<VpnKey[]>([]);
  const vpn = useVpnConnection({
    noDevicesText: `No VPN devices configured. Add a device at ${hostOf(dashboardBaseUrl)}/vpn/keys`,
    busyState: true,
  });
  const { status, busy, error } = vpn;
  const alive = useAlive();

  useEffect(() => {
    Promise.all([invoke<VpnStatus>("get_vpn_status"), invoke<VpnKey[]>("get_vpn_keys")]).then(
      ([s, k]) => {
        if (!alive()) return;
        vpn.setStatus(s);
        setKeys(k);
      },
      (e) => console.warn("Failed to load VPN status:", e),
    );
  }, []);

  // Connects with the keys loaded when the screen was shown.
  const connect = () => vpn.connect(() => keys);
  const disconnect = () => vpn.disconnect();

  const on = status.connected;
  const button = useKeptFocus<HTMLButtonElement>(on);
  const label = busy ? (on ? "Disconnecting…" : "Connecting…") : on ? "Disconnect" : "Connect";

  return (
    <Screen label="VPN">
      <ScreenHeading>VPN</ScreenHeading>

      <div class={`vpn-panel${on ? " connected" : ""}`}>
        <div class="vpn-circle">{on ? <Wifi size={24} /> : <WifiOff size={24} />}</div>
        {/* Keyed by the state: the texts come anew rather than change in place (see LiveText). */}
        <div class="vpn-panel-text" role="status">
          <div class="vpn-title" key={on ? "connected" : "disconnected"}>
            {on ? "Connected" : "Disconnected"}
          </div>
          <div class="status-text" key={on ? `via ${status.server ?? ""}` : "not encrypted"}>
            {on
              ? `Tunneled via ${status.server ?? "Halvoren VPN"}`
              : "Your traffic is not encrypted"}
          </div>
        </div>
        {/* A new button for Connect and for Disconnect, so that its new name is heard. */}
        <button
          key={on ? "disconnect" : "connect"}
          ref={button}
          type="button"
          class={`vpn-button${on ? " disconnect" : ""}`}
          aria-disabled={busy ? "true" : undefined}
          onClick={on ? disconnect : connect}
        >
          {label}
        </button>
        <BusyStatus text={busy ? label : null} />
      </div>

      <ErrorBox text={error} variant="screen" />

      <h2 class="caps-heading">
        <CapsText text="Available Servers" />
      </h2>
      {/* Named a list outright: WebKit reads a list without bullets as a plain panel. */}
      <ul class="server-list" role="list">
        {vpnServers.map((s) => {
          const inUse = on && status.server === s.label;
          return (
            <li key={s.id} class={`server${inUse ? " in-use" : ""}`}>
              <span class="server-flag" aria-hidden="true">
                {s.flag}
              </span>
              <div class="server-text">
                <div class="server-location">{s.location}</div>
                <div class="server-label">{s.label}</div>
              </div>
              <Server size={14} className="server-icon" />
              {inUse && <span class="server-dot" role="img" aria-label="In use" />}
            </li>
          );
        })}
      </ul>

      {on && (
        <>
          <h2 class="caps-heading">
            <CapsText text="Connection Stats" />
          </h2>
          <div class="grid three">
            <ConnectionStatTile label="Latency" value="—" unit="ms" />
            <ConnectionStatTile label="Data Sent" value="—" unit="MB" />
            <ConnectionStatTile label="Data Received" value="—" unit="MB" />
          </div>
        </>
      )}

      <div class="device-footer">
        <Globe size={16} className="device-globe" />
        <span>
          Add or manage VPN devices at{" "}
          <ExternalLink href={`${dashboardBaseUrl}/vpn/keys`}>
            {hostOf(dashboardBaseUrl)}
          </ExternalLink>
        </span>
        <ExternalLinkIcon size={14} className="device-arrow" />
      </div>
    </Screen>
  );
}
