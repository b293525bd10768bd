import { CapsText } from "./CapsText";

interface Props {
  label: string;
  value: string;
  unit: string;
}

export function ConnectionStatTile({ label, value, unit }: Props) {
  return (
    <div class="tile connection-tile">
      <div class="connection-value">
        {value} <span class="connection-unit">{unit}</span>
      </div>
      <div class="connection-label">
        <CapsText text={label} />
      </div>
    </div>
  );
}
