// The sign-in held for the run. The token is never sent to a command: the native side
// keeps its own copy and adds it to every request.
export interface AuthState {
  token: string;
  email: string;
  tier: string;
}

// The command replies as the native side writes them.

export interface LoginResult {
  access_token: string;
  tier: string;
  email: string;
}

export interface Alert {
  id: number;
  severity: string;
  message: string;
  file_path: string | null;
  created_at: string;
}

export interface ThreatStats {
  total_alerts: number;
  critical: number;
  high: number;
}

export interface ScanResult {
  threat_level: string;
  score: number;
  status: string;
}

export interface VpnKey {
  id: number;
  name: string;
}

export interface VpnStatus {
  connected: boolean;
  server: string | null;
}
