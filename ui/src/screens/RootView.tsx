import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { Sidebar, type ScreenId } from "../components/Sidebar";
import { clearSavedAuth, readSavedAuth, saveAuth } from "../store";
import type { AuthState, LoginResult } from "../types";
import { HomeScreen } from "./HomeScreen";
import { LoginScreen } from "./LoginScreen";
import { SettingsScreen } from "./SettingsScreen";
import { ThreatsScreen } from "./ThreatsScreen";
import { VpnScreen } from "./VpnScreen";

export function RootView() {
  const [auth, setAuth] = useState<AuthState | null>(null);
  const [screen, setScreen] = useState<ScreenId>("home");
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    readSavedAuth()
      .then((saved) => {
        if (saved) setAuth(saved);
      })
      // The shell refuses the store: no sign-in is found, and that is the normal case.
      .catch(() => {})
      .finally(() => setLoading(false));
  }, []);

  const onLogin = async (result: LoginResult) => {
    const next = { token: result.access_token, email: result.email, tier: result.tier };
    setAuth(next);
    try {
      await saveAuth(next);
    } catch (e) {
      console.warn("Failed to persist auth:", e);
    }
    await invoke("show_window").catch(() => {});
  };

  const onLogout = async () => {
    await invoke("logout").catch(() => {});
    try {
      await clearSavedAuth();
    } catch (e) {
      console.warn("Failed to clear store:", e);
    }
    setAuth(null);
    setScreen("home");
  };

  if (loading) return <div class="loading-view">Loading…</div>;
  if (!auth) return <LoginScreen onLogin={onLogin} />;

  return (
    <div class="app">
      <Sidebar auth={auth} current={screen} onNavigate={setScreen} onLogout={onLogout} />
      <main class="content">
        {screen === "home" && <HomeScreen onViewAll={() => setScreen("threats")} />}
        {screen === "vpn" && <VpnScreen />}
        {screen === "threats" && <ThreatsScreen />}
        {screen === "settings" && <SettingsScreen auth={auth} onLogout={onLogout} />}
      </main>
    </div>
  );
}
