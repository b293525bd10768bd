import type { ComponentType } from "preact";
import shieldIcon from "lucide-react/icons/shield";
import shieldcheckIcon from "lucide-react/icons/shield-check";
import shieldalertIcon from "lucide-react/icons/shield-alert";
import globeIcon from "lucide-react/icons/globe";
import trianglealertIcon from "lucide-react/icons/triangle-alert";
import settingsIcon from "lucide-react/icons/settings";
import logoutIcon from "lucide-react/icons/log-out";
import filesearchIcon from "lucide-react/icons/file-search";
import wifiIcon from "lucide-react/icons/wifi";
import wifioffIcon from "lucide-react/icons/wifi-off";
import serverIcon from "lucide-react/icons/server";
import externallinkIcon from "lucide-react/icons/external-link";
import circlecheckIcon from "lucide-react/icons/circle-check";
import clockIcon from "lucide-react/icons/clock";
import userIcon from "lucide-react/icons/user";
import infoIcon from "lucide-react/icons/info";
import refreshcwIcon from "lucide-react/icons/refresh-cw";

// Lucide's own typings describe React's SVG props; these are the few we pass.
export interface IconProps {
  size?: number;
  color?: string;
  className?: string;
}
export type Icon = ComponentType<IconProps>;

// Each icon is imported on its own so that the bundle carries only these.
export const Shield = shieldIcon as unknown as Icon;
export const ShieldCheck = shieldcheckIcon as unknown as Icon;
export const ShieldAlert = shieldalertIcon as unknown as Icon;
export const Globe = globeIcon as unknown as Icon;
export const TriangleAlert = trianglealertIcon as unknown as Icon;
export const Settings = settingsIcon as unknown as Icon;
export const LogOut = logoutIcon as unknown as Icon;
export const FileSearch = filesearchIcon as unknown as Icon;
export const Wifi = wifiIcon as unknown as Icon;
export const WifiOff = wifioffIcon as unknown as Icon;
export const Server = serverIcon as unknown as Icon;
export const ExternalLink = externallinkIcon as unknown as Icon;
export const CircleCheck = circlecheckIcon as unknown as Icon;
export const Clock = clockIcon as unknown as Icon;
export const User = userIcon as unknown as Icon;
export const Info = infoIcon as unknown as Icon;
export const RefreshCw = refreshcwIcon as unknown as Icon;
