import { Shield } from "../icons";

// The red tile with the white shield: large over the sign-in form, small in the sidebar.
export function LogoTile({ large }: { large?: boolean }) {
  return (
    <div class={large ? "logo-tile large" : "logo-tile small"}>
      <Shield size={large ? 30 : 18} />
    </div>
  );
}
