// How long ago an alert was raised, in the coarsest whole unit.
// Texts that denote no instant (the empty default among them) show nothing.
export function formatRelativeTime(createdAt: string, now: number = Date.now()): string {
  const instant = Date.parse(createdAt);
  if (Number.isNaN(instant)) return "";
  const minutes = Math.floor((now - instant) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
