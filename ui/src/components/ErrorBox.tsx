export function ErrorBox({ text, variant }: { text: string | null; variant: "login" | "home" | "screen" }) {
  if (text == null) return null;
  return (
    <div role="alert" class={`error-box error-${variant}`}>
      {text}
    </div>
  );
}
