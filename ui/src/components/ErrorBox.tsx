interface Props {
  text: string | null;
  variant: "login" | "home" | "screen";
  id?: string;
}

export function ErrorBox({ text, variant, id }: Props) {
  if (text == null) return null;
  // Keyed by its text: a new error replaces the box rather than changing its text, which
  // WebKitGTK would not announce (see LiveText).
  return (
    <div key={text} role="alert" id={id} class={`error-box error-${variant}`}>
      {text}
    </div>
  );
}
