// Tells a screen reader what a busy button is doing: a new label on the focused button is
// not announced reliably. The region is always there, empty when idle, since a live region
// that appears together with its text is not announced everywhere.
export function BusyStatus({ text }: { text: string | null }) {
  return (
    <span role="status" class="visually-hidden">
      {text}
    </span>
  );
}
