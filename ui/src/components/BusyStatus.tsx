import { LiveText } from "./LiveText";

// Tells a screen reader what a busy button is doing: a new label on the focused button is
// not announced reliably.
export function BusyStatus({ text }: { text: string | null }) {
  return <LiveText text={text} class="visually-hidden" />;
}
