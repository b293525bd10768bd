import { useEffect, useState } from "preact/hooks";
import { useAlive } from "../alive";
import { errorText, invoke } from "../bridge";
import { ThreatRow } from "../components/AlertRow";
import { ErrorBox } from "../components/ErrorBox";
import { Screen, ScreenHeading } from "../components/Screen";
import { CircleCheck } from "../icons";
import type { Alert } from "../types";

type Filter = "all" | "critical" | "high" | "medium";

const chips: { id: Filter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "critical", label: "Critical" },
  { id: "high", label: "High" },
  { id: "medium", label: "Medium" },
];

export function ThreatsScreen() {
  const [alerts, setAlerts] = useState<Alert[]>([]);
  const [filter, setFilter] = useState<Filter>("all");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  useEffect(() => {
    invoke<Alert[]>("get_alerts", { limit: 50 })
      .then(
        (a) => alive() && setAlerts(a),
        (e) => alive() && setError(errorText(e)),
      )
      .finally(() => alive() && setLoading(false));
  }, []);

  // Severities match the chip exactly: "Critical" shows only under "All".
  const shown = filter === "all" ? alerts : alerts.filter((a) => a.severity === filter);

  return (
    <Screen label="Threats">
      <div class="threats-heading">
        <ScreenHeading>Threats</ScreenHeading>
        <span class="threats-count" role="status">
          {alerts.length} total
        </span>
      </div>

      <div class="chips" role="group" aria-label="Severity">
        {chips.map((c) => (
          <button
            key={c.id}
            type="button"
            class={`chip${c.id === filter ? " chosen" : ""}`}
            aria-pressed={c.id === filter}
            onClick={() => setFilter(c.id)}
          >
            {c.label}
          </button>
        ))}
      </div>

      {loading ? (
        <div class="threats-loading">Loading…</div>
      ) : (
        <>
          <ErrorBox text={error} variant="screen" />
          {/* A list that could not be loaded is not an empty one. */}
          {error != null ? null : shown.length === 0 ? (
            <div class="threats-empty">
              <CircleCheck size={40} />
              <div class="threats-empty-title">No threats detected</div>
              <div class="threats-empty-text">
                {filter === "all"
                  ? "Your system is clean."
                  : `No ${filter} severity threats found.`}
              </div>
            </div>
          ) : (
            <ul class="threat-list" role="list">
              {shown.map((a) => (
                <ThreatRow key={a.id} alert={a} />
              ))}
            </ul>
          )}
        </>
      )}
    </Screen>
  );
}
