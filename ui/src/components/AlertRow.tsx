import { Clock, TriangleAlert } from "../icons";
import { formatRelativeTime } from "../time";
import type { Alert } from "../types";
import { Badge, severityColor } from "./Badge";

function hasPath(alert: Alert): alert is Alert & { file_path: string } {
  return typeof alert.file_path === "string" && alert.file_path !== "";
}

// Its colour comes from the severity, which is data: it stays on the icon itself.
function SeverityIcon({ severity, size }: { severity: string; size: number }) {
  return <TriangleAlert size={size} color={severityColor(severity)} className="alert-icon" />;
}

// The compact row of the home screen's recent threats.
export function RecentAlertRow({ alert }: { alert: Alert }) {
  return (
    <li class="alert-row recent">
      <SeverityIcon severity={alert.severity} size={15} />
      <div class="alert-text">
        <div class="alert-message ellipsis">{alert.message}</div>
        {hasPath(alert) && <div class="alert-path ellipsis">{alert.file_path}</div>}
      </div>
      <Badge label={alert.severity} />
      <span class="alert-time">{formatRelativeTime(alert.created_at)}</span>
    </li>
  );
}

// The fuller row of the threats screen.
export function ThreatRow({ alert }: { alert: Alert }) {
  return (
    <li class="alert-row threat">
      <SeverityIcon severity={alert.severity} size={16} />
      <div class="alert-text">
        <div class="alert-message threat-message">{alert.message}</div>
        {hasPath(alert) && (
          <div class="alert-path mono ellipsis" title={alert.file_path}>
            {alert.file_path}
          </div>
        )}
        <div class="alert-time">
          <Clock size={11} />
          {formatRelativeTime(alert.created_at)}
        </div>
      </div>
      <Badge label={alert.severity} />
    </li>
  );
}
