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
