import type { ComponentChildren } from "preact";
import { ToggleSwitch } from "./ToggleSwitch";

interface Props {
  icon: ComponentChildren;
  title: string;
  subtitle: string;
  // The icon's colour while the switch is on; off, it is muted.
  tone: "accent" | "safe";
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ToggleCard({ icon, tone, title, subtitle, checked, onChange }: Props) {
  return (
    <div class="toggle-card">
      <div class={checked ? `icon-tile ${tone}` : "icon-tile"}>{icon}</div>
      <div class="toggle-card-text">
        <div class="toggle-card-title">{title}</div>
        <div class="toggle-card-subtitle">{subtitle}</div>
      </div>
      <ToggleSwitch checked={checked} onChange={onChange} label={title} />
    </div>
  );
}
