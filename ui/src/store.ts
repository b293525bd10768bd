import { invoke } from "./bridge";
import type { AuthState } from "./types";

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
