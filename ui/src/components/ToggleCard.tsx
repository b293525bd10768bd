import type { ComponentChildren } from "preact";
import { ToggleSwitch } from "./ToggleSwitch";

interface Props {
  icon: ComponentChildren;
  title: string;
  subtitle: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ToggleCard({ icon, title, subtitle, checked, onChange }: Props) {
  return (
    <div class="toggle-card">
      <div class="icon-tile">{icon}</div>
      <div class="toggle-card-text">
        <div class="toggle-card-title">{title}</div>
        <div class="toggle-card-subtitle">{subtitle}</div>
      </div>
      <ToggleSwitch checked={checked} onChange={onChange} label={title} />
    </div>
  );
}
