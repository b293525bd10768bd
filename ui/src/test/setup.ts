import { cleanup, configure } from "@testing-library/preact";
import { afterEach, vi } from "vitest";

// Waits end as soon as the page shows what a test expects; the long limit only keeps a
// loaded machine from failing a test that would pass.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__HALVOREN__;
});
