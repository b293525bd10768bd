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

export interface AuthState {
  token: string;
  email: string;
  tier: string;
}

// The key-value store file of the sign-in. The shell grants the page none of its plugins'
// operations, so the first step of every use (loading the file) is refused and nothing is
// ever read or written; the sign-in lasts only while the program runs.
const STORE_FILE = "halvoren.dat";

function loadStore(): Promise<number> {
  return invoke<number>("plugin:store|load", { path: STORE_FILE });
}

export async function readSavedAuth(): Promise<AuthState | null> {
  const rid = await loadStore();
  const read = (key: string) => invoke<unknown>("plugin:store|get", { rid, key });
  const token = await read("token");
  const email = await read("email");
  const tier = await read("tier");
  if (typeof token !== "string" || typeof email !== "string" || !token || !email) return null;
  return { token, email, tier: typeof tier === "string" ? tier : "free" };
}

// The access token is never written to the file: the native side keeps its own copy in
// memory, and a token stored in clear text would outlive the sign-in it belongs to.
export async function saveAuth(auth: AuthState): Promise<void> {
  const rid = await loadStore();
  await invoke("plugin:store|set", { rid, key: "email", value: auth.email });
  await invoke("plugin:store|set", { rid, key: "tier", value: auth.tier });
  await invoke("plugin:store|save", { rid });
}

export async function clearSavedAuth(): Promise<void> {
  const rid = await loadStore();
  for (const key of ["token", "email", "tier"]) {
    await invoke("plugin:store|delete", { rid, key });
  }
  await invoke("plugin:store|save", { rid });
}
