export interface VpnServer {
  id: string;
  label: string;
  location: string;
  flag: string;
}

// The one server the tunnel configurations point at.
export const vpnServers: VpnServer[] = [
  { id: "us-east", label: "US East — New York", location: "New York, USA", flag: "🇺🇸" },
];
