import type { ComponentChildren } from "preact";

// Links outside the program ask for a new browsing context and send no referrer; the
// window shell turns them into a request to open the system browser.
export function ExternalLink({ href, children }: { href: string; children: ComponentChildren }) {
  return (
    <a href={href} target="_blank" rel="noreferrer" class="ext-link">
      {children}
    </a>
  );
}
