import { useRef, useState } from "preact/hooks";
import { useAlive } from "./alive";
import { errorText, invoke } from "./bridge";
import { vpnServers } from "./servers";
import type { VpnKey, VpnStatus } from "./types";

interface Options {
  // What the error box says when the account has no VPN device to connect with.
  noDevicesText: string;
  // The VPN screen's button is busy until the outcome and starts by clearing the error box;
  // the home switch has no busy state and leaves the box, which it shares with the scan.
  busyState: boolean;
}

export interface VpnConnection {
  status: VpnStatus;
  setStatus: (status: VpnStatus) => void;
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  // Connects with the first of the keys, which may still have to be fetched.
  connect: (keys: () => VpnKey[] | Promise<VpnKey[]>) => Promise<void>;
  disconnect: () => Promise<void>;
}

// Connecting and disconnecting the tunnel from a screen. Replies that arrive after the
// screen was left change nothing.
export function useVpnConnection({ noDevicesText, busyState }: Options): VpnConnection {
  const [status, setStatus] = useState<VpnStatus>({ connected: false, server: null });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The state above reaches the page a render later; a second activation must be refused
  // at once.
  const running = useRef(false);
  const alive = useAlive();

  const run = async (action: () => Promise<VpnStatus>) => {
    if (busyState) {
      running.current = true;
      setError(null);
      setBusy(true);
    }
    try {
      const next = await action();
      if (alive()) setStatus(next);
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
    if (busyState) {
      running.current = false;
      if (alive()) setBusy(false);
    }
  };

  const connect = async (keys: () => VpnKey[] | Promise<VpnKey[]>) => {
    if (running.current) return;
    let list: VpnKey[];
    try {
      list = await keys();
    } catch (e) {
      if (alive()) setError(errorText(e));
      return;
    }
    if (list.length === 0) {
      if (alive()) setError(noDevicesText);
      return;
    }
    await run(async () => {
      await invoke("connect_vpn", { deviceId: list[0].id });
      return { connected: true, server: vpnServers[0].label };
    });
  };

  const disconnect = async () => {
    if (running.current) return;
    await run(async () => {
      await invoke("disconnect_vpn");
      return { connected: false, server: null };
    });
  };

  return { status, setStatus, busy, error, setError, connect, disconnect };
}
