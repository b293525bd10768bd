import { useEffect, useRef } from "preact/hooks";

// Tells whether the component is still shown, so that a reply arriving after its screen
// was left is dropped instead of touching state that no longer exists.
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return () => alive.current;
}
