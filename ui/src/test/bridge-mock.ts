// A stand-in for the window shell's page bridge: it records every call and answers from
// handlers the test sets, refusing the store plugin the way the shell does.
import type { Args } from "../bridge";

export interface Call {
  name: string;
  args: Args;
  // What the page showed when the call was made.
  page: string;
}

type Handler = (args: Args) => unknown;

export interface MockBridge {
  calls: Call[];
  names(): string[];
  // Resolves the command with the value, or rejects it when the handler throws.
  on(name: string, handler: Handler): MockBridge;
  reply(name: string, value: unknown): MockBridge;
  fail(name: string, text: string): MockBridge;
  // Holds the command's replies until the test settles them, in call order.
  hold(name: string): Deferred[];
}

export interface Deferred {
  resolve(value: unknown): void;
  reject(text: string): void;
}

export function installBridge(): MockBridge {
  const handlers = new Map<string, Handler>();
  const calls: Call[] = [];

  const bridge: MockBridge = {
    calls,
    names: () => calls.map((c) => c.name),
    on(name, handler) {
      handlers.set(name, handler);
      return bridge;
    },
    reply(name, value) {
      return bridge.on(name, () => value);
    },
    fail(name, text) {
      return bridge.on(name, () => {
        throw text;
      });
    },
    hold(name) {
      const held: Deferred[] = [];
      handlers.set(
        name,
        () =>
          new Promise((resolve, reject) => {
            held.push({ resolve, reject });
          }),
      );
      return held;
    },
  };

  window.__HALVOREN__ = {
    invoke(name: string, args: Args) {
      calls.push({ name, args, page: document.body.textContent ?? "" });
      if (name.startsWith("plugin:")) {
        return Promise.reject(`Command ${name} not allowed by ACL`);
      }
      const handler = handlers.get(name);
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  return bridge;
}

export const loginResult = { access_token: "tok-123", email: "ana@example.com", tier: "pro" };

// Replies that let every screen load without a failure.
export function signedInBridge(): MockBridge {
  return installBridge()
    .reply("login", loginResult)
    .reply("show_window", null)
    .reply("logout", null)
    .reply("get_threat_stats", { total_alerts: 7, critical: 0, high: 2 })
    .reply("get_alerts", [])
    .reply("get_vpn_status", { connected: false, server: null })
    .reply("get_vpn_keys", [{ id: 42, name: "Laptop" }])
    .reply("connect_vpn", null)
    .reply("disconnect_vpn", null);
}
