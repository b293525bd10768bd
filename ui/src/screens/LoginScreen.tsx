import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useAlive } from "../alive";
import { errorText, invoke } from "../bridge";
import { BusyStatus } from "../components/BusyStatus";
import { CapsText } from "../components/CapsText";
import { ErrorBox } from "../components/ErrorBox";
import { ExternalLink } from "../components/ExternalLink";
import { LogoTile } from "../components/LogoTile";
import { hostOf, siteBaseUrl } from "../settings";
import type { LoginResult } from "../types";

export function LoginScreen({ onLogin }: { onLogin: (result: LoginResult) => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Fields that the form's own check refused on the last attempt.
  const [refused, setRefused] = useState<Record<string, boolean>>({});
  const emailField = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  // Before the next paint, so that after a sign-out the focus goes straight from the
  // sidebar's button to the field.
  useLayoutEffect(() => emailField.current?.focus(), []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!email || !password || busy) return;
    setRefused({});
    setError(null);
    setBusy(true);
    try {
      const result = await invoke<LoginResult>("login", { email, password });
      onLogin(result);
    } catch (err) {
      if (alive()) setError(errorText(err));
    }
    if (alive()) setBusy(false);
  };

  // A field is invalid only once a sign-in failed or the form's check refused it. Said
  // outright, since WebKit otherwise reports an empty required field as invalid from the
  // start, and a screen reader says so on first focus.
  const failed = error != null;
  const fieldState = (id: string) => ({
    "aria-invalid": failed || refused[id] ? ("true" as const) : ("false" as const),
    "aria-describedby": failed ? "login-error" : undefined,
    onInvalid: () => setRefused((r) => ({ ...r, [id]: true })),
  });

  return (
    <main class="login">
      <div class="login-header">
        <LogoTile large />
        <h1 class="login-title">Halvoren</h1>
        <p class="login-subtitle">Sign in to your account</p>
      </div>
      <form class="login-card" onSubmit={submit}>
        <label class="field-label" for="login-email">
          <CapsText text="Email" />
        </label>
        <input
          id="login-email"
          ref={emailField}
          class="field"
          type="email"
          required
          autocomplete="username"
          placeholder="you@example.com"
          {...fieldState("login-email")}
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <label class="field-label" for="login-password">
          <CapsText text="Password" />
        </label>
        <input
          id="login-password"
          class="field"
          type="password"
          required
          autocomplete="current-password"
          placeholder="••••••••"
          {...fieldState("login-password")}
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <ErrorBox text={error} variant="login" id="login-error" />
        {/* Busy, the button keeps the focus: it is marked, not disabled, and submit ignores it. */}
        <button type="submit" class="login-button" aria-disabled={busy ? "true" : undefined}>
          {busy ? "Signing in…" : "Sign in"}
        </button>
        <BusyStatus text={busy ? "Signing in…" : null} />
      </form>
      <p class="login-footer">
        Don't have an account?{" "}
        <ExternalLink href={`${siteBaseUrl}/register`}>
          Sign up at {hostOf(siteBaseUrl)}
        </ExternalLink>
      </p>
    </main>
  );
}
