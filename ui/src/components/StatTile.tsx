interface Props {
  label: string;
  value: string | number;
  color?: string;
}

export function StatTile({ label, value, color = "#f1f5f9" }: Props) {
  return (
    <div class="tile stat-tile">
      <div class="stat-value" style={{ color }}>
        {value}
      </div>
      <div class="stat-label">{label}</div>
    </div>
  );
}
