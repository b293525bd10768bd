// Resolves once the page has drawn what it was last told to. A command holds the window
// until it ends, so a busy state set just before one is seen only if its frame is drawn
// first: the first animation frame comes before that paint, the second after it.
export function painted(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function") {
      resolve();
      return;
    }
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

// Resolves once the element's colour changes have run their course (at most `bound` ms on)
// and the frame that ends them is drawn: a window held in the middle of one would keep a
// colour halfway between the two.
export async function settled(element: Element | null, bound = 400): Promise<void> {
  await painted();
  const running = element?.getAnimations?.() ?? [];
  if (running.length > 0) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, bound)));
    await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => {}))), late]);
    clearTimeout(timer);
    await painted();
  }
}
