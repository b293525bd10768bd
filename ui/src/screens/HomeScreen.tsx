import { useEffect, useRef, useState } from "preact/hooks";
import { useAlive } from "../alive";
import { errorText, invoke } from "../bridge";
import { RecentAlertRow } from "../components/AlertRow";
import { Badge } from "../components/Badge";
import { BusyStatus } from "../components/BusyStatus";
import { ErrorBox } from "../components/ErrorBox";
import { Screen, ScreenHeading } from "../components/Screen";
import { StatTile } from "../components/StatTile";
import { ToggleCard } from "../components/ToggleCard";
import { FileSearch, Globe, Shield, ShieldAlert, ShieldCheck } from "../icons";
import { settled } from "../painted";
import { dashboardBaseUrl, hostOf } from "../settings";
import type { Alert, ScanResult, ThreatStats, VpnKey, VpnStatus } from "../types";
import { vpnServers } from "../servers";
import { useVpnConnection } from "../vpnConnection";

export function isProtected(malwareProtection: boolean, stats: ThreatStats | null): boolean {
  return malwareProtection && (stats === null || stats.critical === 0);
}

export function formatScore(score: number): string {
  return `${(score * 100).toFixed(1)}%`;
}

export function HomeScreen({ onViewAll }: { onViewAll: () => void }) {
  const [stats, setStats] = useState<ThreatStats | null>(null);
  // null until the load has succeeded: an empty list that was never received says nothing.
  const [alerts, setAlerts] = useState<Alert[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [malware, setMalware] = useState(true);
  const [scanning, setScanning] = useState(false);
  const [result, setResult] = useState<ScanResult | null>(null);
  // Counts scans, so that the same verdict twice in a row is announced twice.
  const [scans, setScans] = useState(0);
  const scanButton = useRef<HTMLButtonElement>(null);
  const vpn = useVpnConnection({
    noDevicesText: `No VPN devices configured. Add one at ${hostOf(dashboardBaseUrl)}`,
    busyState: false,
  });
  const { error, setError } = vpn;
  const vpnConnected = vpn.status.connected;
  const alive = useAlive();

  useEffect(() => {
    Promise.all([
      invoke<ThreatStats>("get_threat_stats"),
      invoke<Alert[]>("get_alerts", { limit: 5 }),
      invoke<VpnStatus>("get_vpn_status"),
    ]).then(
      ([s, a, v]) => {
        if (!alive()) return;
        setStats(s);
        setAlerts(a);
        vpn.setStatus(v);
      },
      (e) => {
        console.warn("Failed to load home data:", e);
        // A failed load must never read as all clear.
        if (alive()) setLoadError(`Failed to load home data: ${errorText(e)}`);
      },
    );
  }, []);

  // No busy state: switching again before the outcome runs the same action again.
  const toggleVpn = (on: boolean) =>
    on ? vpn.connect(() => invoke<VpnKey[]>("get_vpn_keys")) : vpn.disconnect();

  const scan = async () => {
    if (scanning) return;
    const path = window.prompt("Enter the full path of the file to scan:");
    if (!path) return;
    setScanning(true);
    setResult(null);
    setError(null);
    setScans((n) => n + 1);
    try {
      // The scan holds the window for as long as it runs: "Scanning…" and the cleared
      // result must be on screen before it starts.
      await settled(scanButton.current);
      const r = await invoke<ScanResult>("scan_file", { path });
      if (alive()) setResult(r);
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
    if (alive()) setScanning(false);
  };

  const safe = isProtected(malware, stats);

  return (
    <Screen label="Dashboard">
      <ScreenHeading>Dashboard</ScreenHeading>
      <ErrorBox text={loadError} variant="screen" />

      <div class={`status-panel ${safe ? "protected" : "at-risk"}`}>
        <div class="status-circle">
          {safe ? <ShieldCheck size={32} /> : <ShieldAlert size={32} />}
        </div>
        <div role="status">
          <div class="status-title">{safe ? "You're Protected" : "At Risk"}</div>
          <div class="status-text">
            {safe
              ? "Real-time protection is active. Your system is secure."
              : "Action required. Review threats below."}
          </div>
        </div>
      </div>

      <div class="grid two">
        <ToggleCard
          icon={<Shield size={18} />}
          tone="accent"
          title="Malware Protection"
          subtitle="Real-time file scanning"
          checked={malware}
          onChange={setMalware}
        />
        <ToggleCard
          icon={<Globe size={18} />}
          tone="safe"
          title="VPN Protection"
          subtitle={vpnConnected ? vpnServers[0].label : "Not connected"}
          checked={vpnConnected}
          onChange={toggleVpn}
        />
      </div>

      <div class="grid three">
        <StatTile label="Threats Blocked" value={stats ? stats.total_alerts : "—"} />
        <StatTile label="Critical" value={stats ? stats.critical : "—"} tone="danger" />
        <StatTile
          label="VPN Status"
          value={vpnConnected ? "Connected" : "Off"}
          tone={vpnConnected ? "safe" : "muted"}
        />
      </div>

      <div class="scan">
        <button
          type="button"
          ref={scanButton}
          class="scan-button"
          aria-disabled={scanning ? "true" : undefined}
          onClick={scan}
        >
          <FileSearch size={16} />
          {scanning ? "Scanning…" : "Scan a file"}
        </button>
        <BusyStatus text={scanning ? "Scanning…" : null} />
        {/* Each verdict is a new block in a region that was there before it (see LiveText). */}
        <div role="status">
          {result && (
            <div class="scan-result" key={scans}>
              <span class="scan-result-label">Scan result:</span>
              <Badge label={result.threat_level} />
              <span class="scan-score">Score: {formatScore(result.score)}</span>
            </div>
          )}
        </div>
        <ErrorBox text={error} variant="home" />
      </div>

      <div class="list-heading">
        <h2>Recent Threats</h2>
        <button type="button" class="view-all" onClick={onViewAll}>
          View all
        </button>
      </div>
      {alerts?.length === 0 && <div class="empty-box">No recent threats detected</div>}
      {alerts && alerts.length > 0 && (
        <ul class="alert-list" role="list">
          {alerts.map((a) => (
            <RecentAlertRow key={a.id} alert={a} />
          ))}
        </ul>
      )}
    </Screen>
  );
}
