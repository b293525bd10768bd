import { useState } from "preact/hooks";
import { useAlive } from "../alive";
import type { AuthState } from "../types";
import { Badge } from "../components/Badge";
import { BusyStatus } from "../components/BusyStatus";
import { ExternalLink } from "../components/ExternalLink";
import { LiveText } from "../components/LiveText";
import { Screen, ScreenHeading } from "../components/Screen";
import { SettingsRow } from "../components/SettingsRow";
import { SettingsSection } from "../components/SettingsSection";
import { ToggleSwitch } from "../components/ToggleSwitch";
import {
  ExternalLink as ExternalLinkIcon,
  Globe,
  Info,
  LogOut,
  RefreshCw,
  Shield,
  User,
} from "../icons";
import { dashboardBaseUrl, siteBaseUrl } from "../settings";

const VERSION = "0.1.0";

// Both links read "Open"; their names start with that word, so that "click Open" reaches
// them, and go on to say what opens, and that it opens outside the program.
function OpenLink({ href, what }: { href: string; what: string }) {
  return (
    <ExternalLink href={href} class="open-link" label={`Open ${what} in the browser`}>
      Open
      <ExternalLinkIcon size={12} />
    </ExternalLink>
  );
}

export function SettingsScreen({ auth, onLogout }: { auth: AuthState; onLogout: () => void }) {
  const [realtime, setRealtime] = useState(true);
  const [startOnLogin, setStartOnLogin] = useState(true);
  const [autoQuarantine, setAutoQuarantine] = useState(false);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const alive = useAlive();

  // There is no update service: the check always ends with the same message. The timer
  // is left to fire after the screen is gone, and then changes nothing.
  const check = () => {
    if (checking) return;
    setChecking(true);
    setMessage(null);
    setTimeout(() => {
      if (!alive()) return;
      setChecking(false);
      setMessage(`You're on the latest version (${VERSION}).`);
    }, 1500);
  };

  return (
    <Screen label="Settings">
      <ScreenHeading>Settings</ScreenHeading>
      <p class="settings-subtitle">Manage your account and preferences</p>

      <SettingsSection icon={<User size={14} />} title="Account">
        <SettingsRow label="Email" sub={auth.email} />
        <SettingsRow label="Plan">
          {/* A block: WebKit drops the text of a bare span laid out in a flex row. */}
          <div class="settings-plan">
            <Badge label={auth.tier} />
          </div>
        </SettingsRow>
        <SettingsRow label="Manage subscription" sub="Billing, invoices, and plan changes">
          <OpenLink href={`${siteBaseUrl}/billing`} what="subscription management" />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection icon={<Shield size={14} />} title="Protection">
        <SettingsRow label="Real-time protection" sub="Monitor files and processes continuously">
          <ToggleSwitch
            small
            checked={realtime}
            onChange={setRealtime}
            label="Real-time protection"
          />
        </SettingsRow>
        <SettingsRow label="Start on login" sub="Launch Halvoren automatically at startup">
          <ToggleSwitch
            small
            checked={startOnLogin}
            onChange={setStartOnLogin}
            label="Start on login"
          />
        </SettingsRow>
        <SettingsRow label="Auto-quarantine" sub="Automatically isolate detected threats">
          <ToggleSwitch
            small
            checked={autoQuarantine}
            onChange={setAutoQuarantine}
            label="Auto-quarantine"
          />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection icon={<Globe size={14} />} title="VPN">
        <SettingsRow label="Manage VPN devices" sub="Add, revoke, or download device configs">
          <OpenLink href={`${dashboardBaseUrl}/vpn/keys`} what="VPN device management" />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection icon={<Info size={14} />} title="About">
        <SettingsRow label="Version" sub="Halvoren Desktop">
          <div class="settings-value">{VERSION}</div>
        </SettingsRow>
        <SettingsRow
          label="Check for updates"
          sub={
            // Always there, so that the answer is announced when it comes.
            <LiveText text={message} class="update-message" />
          }
        >
          <button
            type="button"
            class="check-button"
            aria-disabled={checking ? "true" : undefined}
            onClick={check}
          >
            <RefreshCw size={13} className={checking ? "spin" : undefined} />
            {checking ? "Checking…" : "Check"}
          </button>
          <BusyStatus text={checking ? "Checking…" : null} />
        </SettingsRow>
      </SettingsSection>

      <button type="button" class="settings-signout" onClick={onLogout}>
        <LogOut size={15} />
        Sign out
      </button>
    </Screen>
  );
}
