import type { ComponentChildren } from "preact";

interface Props {
  href: string;
  children: ComponentChildren;
  class?: string;
  // Where the visible text alone does not say what opens.
  label?: string;
}

// Links outside the program ask for a new browsing context and send no referrer; the
// window shell turns them into a request to open the system browser.
export function ExternalLink({ href, children, class: extra, label }: Props) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noreferrer"
      class={extra ? `ext-link ${extra}` : "ext-link"}
      aria-label={label}
    >
      {children}
    </a>
  );
}
