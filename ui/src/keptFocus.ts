import { useLayoutEffect, useRef } from "preact/hooks";

// A ref for a control that is made anew whenever `key` changes (so that the accessibility
// bus hears of it, see LiveText): when the one it replaces had the focus, the new one takes
// it before the next paint.
export function useKeptFocus<T extends HTMLElement>(key: unknown) {
  const control = useRef<T>(null);
  const last = useRef(key);
  const hadFocus = useRef(false);
  if (last.current !== key) {
    // Read while the old control is still in the page: rendering comes before the change.
    hadFocus.current = control.current != null && document.activeElement === control.current;
    last.current = key;
  }
  useLayoutEffect(() => {
    if (hadFocus.current) {
      hadFocus.current = false;
      control.current?.focus();
    }
  }, [key]);
  return control;
}
