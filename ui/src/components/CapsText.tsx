// A label that the style sheet draws in capitals but that a screen reader reads as written:
// WebKit hands the bus the transformed text, which speech engines spell out letter by
// letter. The capitals are drawn from the attribute with an empty alternative text, and the
// words themselves sit beside them, hidden from sight only.
export function CapsText({ text }: { text: string }) {
  return (
    <span class="caps-text" data-caps={text}>
      <span class="visually-hidden">{text}</span>
    </span>
  );
}
