import { CapsText } from "./CapsText";

interface Props {
  label: string;
  value: string | number;
  // The value's colour where it is not the strong text colour.
  tone?: "danger" | "safe" | "muted";
}

export function StatTile({ label, value, tone }: Props) {
  return (
    <div class="tile stat-tile">
      <div class={tone ? `stat-value ${tone}` : "stat-value"}>{value}</div>
      <div class="stat-label">
        <CapsText text={label} />
      </div>
    </div>
  );
}
