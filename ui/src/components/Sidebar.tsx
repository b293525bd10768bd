import { Globe, LogOut, Settings, Shield, TriangleAlert, type Icon as IconType } from "../icons";
import type { AuthState } from "../types";
import { Badge } from "./Badge";
import { LogoTile } from "./LogoTile";

export type ScreenId = "home" | "vpn" | "threats" | "settings";

const entries: { id: ScreenId; label: string; Icon: IconType }[] = [
  { id: "home", label: "Home", Icon: Shield },
  { id: "vpn", label: "VPN", Icon: Globe },
  { id: "threats", label: "Threats", Icon: TriangleAlert },
  { id: "settings", label: "Settings", Icon: Settings },
];

interface Props {
  auth: AuthState;
  current: ScreenId;
  onNavigate: (id: ScreenId) => void;
  onLogout: () => void;
}

export function Sidebar({ auth, current, onNavigate, onLogout }: Props) {
  return (
    <nav class="sidebar">
      <div class="sidebar-header">
        <LogoTile />
        {/* Blocks, not spans: WebKit drops the text of a bare span laid out in a flex row. */}
        <div class="sidebar-name">Halvoren</div>
      </div>
      <ul class="sidebar-entries">
        {entries.map(({ id, label, Icon }) => (
          <li key={id}>
            <button
              type="button"
              class={`sidebar-entry${id === current ? " active" : ""}`}
              aria-current={id === current ? "page" : undefined}
              onClick={() => {
                if (id !== current) onNavigate(id);
              }}
            >
              <Icon size={18} />
              {label}
            </button>
          </li>
        ))}
      </ul>
      <div class="sidebar-footer">
        <div class="sidebar-email ellipsis" title={auth.email}>
          {auth.email}
        </div>
        <div class="sidebar-tier">
          <Badge label={auth.tier} />
        </div>
        <button type="button" class="sidebar-signout" onClick={onLogout}>
          <LogOut size={15} />
          Sign out
        </button>
      </div>
    </nav>
  );
}
