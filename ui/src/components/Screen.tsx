import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

// A screen's scrolling area. It takes the focus itself so that the arrow keys and Page Down
// scroll it, and is named so that a screen reader can tell it from the sidebar.
export function Screen({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="screen" tabIndex={0} role="region" aria-label={label}>
      {children}
    </div>
  );
}

// The heading takes the focus when its screen is shown, so that a keyboard user goes on
// from there and a screen reader tells that the content changed. It is only ever focused
// from here, never by Tab. Focused before the next paint, so the focus never rests on the
// page's body in between (the control that had it went with the previous screen).
export function ScreenHeading({ children }: { children: ComponentChildren }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => heading.current?.focus(), []);
  return (
    <h1 class="screen-heading" tabIndex={-1} ref={heading}>
      {children}
    </h1>
  );
}
