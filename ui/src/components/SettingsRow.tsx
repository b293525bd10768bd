import type { ComponentChildren } from "preact";

interface Props {
  label: string;
  sub?: ComponentChildren;
  children?: ComponentChildren;
}

export function SettingsRow({ label, sub, children }: Props) {
  return (
    <div class="settings-row">
      <div class="settings-row-text">
        <div class="settings-row-label">{label}</div>
        {sub != null && <div class="settings-row-sub">{sub}</div>}
      </div>
      {children}
    </div>
  );
}
