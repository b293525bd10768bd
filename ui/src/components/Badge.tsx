import { CapsText } from "./CapsText";

// The palette's colours as data: the badge appends alpha digits to them for its background
// and border, so they stay hex here.
const levelColors: Record<string, string> = {
  critical: "#ef4444",
  high: "#f97316",
  medium: "#eab308",
  low: "#22c55e",
  info: "#3b82f6",
  clean: "#22c55e",
  suspicious: "#eab308",
  malicious: "#ef4444",
  unknown: "#64748b",
};

const tierColors: Record<string, string> = {
  free: "#64748b",
  pro: "#3b82f6",
  enterprise: "#8b5cf6",
  bundle: "#8b5cf6",
};

// Own keys only: a label such as "constructor" must not find something on the prototype.
function lookUp(table: Record<string, string>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function badgeColor(label: string): string {
  const key = label.toLowerCase();
  return lookUp(levelColors, key) ?? lookUp(tierColors, key) ?? levelColors.unknown;
}

// Unlike the badge, the alert icon compares the severity exactly, letter case included.
export function severityColor(severity: string): string {
  if (severity === "critical" || severity === "high") return levelColors[severity];
  return levelColors.medium;
}

export function Badge({ label }: { label: string }) {
  const c = badgeColor(label);
  return (
    <span class="badge" style={{ color: c, background: `${c}22`, border: `1px solid ${c}44` }}>
      <CapsText text={label} />
    </span>
  );
}
