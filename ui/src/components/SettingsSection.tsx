import type { ComponentChildren } from "preact";
import { CapsText } from "./CapsText";

interface Props {
  icon: ComponentChildren;
  title: string;
  children: ComponentChildren;
}

export function SettingsSection({ icon, title, children }: Props) {
  return (
    <section class="settings-section">
      <h2 class="settings-section-title">
        {icon}
        <CapsText text={title} />
      </h2>
      <div class="settings-box">{children}</div>
    </section>
  );
}
