interface Props {
  text: string | null;
  variant: "login" | "home" | "screen";
  id?: string;
}

export function ErrorBox({ text, variant, id }: Props) {
  if (text == null) return null;
  return (
    <div role="alert" id={id} class={`error-box error-${variant}`}>
      {text}
    </div>
  );
}
