// The only road to the native side: the window shell's page-side invoke function.
// A call resolves with the reply's JSON value and rejects with the rejection, which the
// shell always sends as a JSON string (a command's error text or one of its own refusals).

export type Args = Record<string, unknown>;

interface PageBridge {
  invoke(name: string, args: Args): Promise<unknown>;
}

declare global {
  interface Window {
    __HALVOREN__?: PageBridge;
  }
}

export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  try {
    return window.__HALVOREN__!.invoke(name, args) as Promise<T>;
  } catch (e) {
    // A missing bridge must fail the call like any other refusal, not throw at the caller.
    return Promise.reject(e);
  }
}

// What an error box shows: the rejection as text, unchanged.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e) ?? String(e);
}
