// A scan holds the program's window until it ends. What the window shows meanwhile, read
// from the X server while the scan's upload is held at the back-end: the busy button and no
// earlier verdict, not the prompt that was just answered.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { paths } from "../lib/paths.js";
import { PromptDialog, recordPrompts } from "../lib/prompt.js";
import { until } from "../lib/processes.js";
import { demo, shownWindow, signInHidden, startRun, stopRun } from "../lib/suite.js";

const run = promisify(execFile);
let state;
before(async () => {
  state = await startRun("scan_busy_frame");
  await signInHidden(state.session, demo);
  state.window = await shownWindow(state.desktop);
  await state.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(state));

// Answers the scan prompt with path, as a user does.
async function scan(path) {
  const { session, desktop, window } = state;
  await recordPrompts(session);
  await session.driver.executeScript(
    "setTimeout(() => document.querySelector('.scan-button').click(), 0);",
  );
  const dialog = await PromptDialog.waitFor(desktop, { besides: [window] });
  await dialog.type(path);
  await dialog.key("Return");
  return dialog;
}

// The window's pixels as the screen shows them, saved under name, and how many pixels of
// each colour every rectangle holds.
async function picture(name, rects) {
  mkdirSync(paths.screenshots, { recursive: true });
  const file = join(paths.screenshots, `${name}.png`);
  const { stdout } = await run(
    "/usr/bin/python3",
    [
      join(paths.repository, "e2e/tools/window_picture.py"),
      String(state.window),
      file,
      ...rects.map((r) => [r.x, r.y, r.width, r.height].map(Math.round).join(",")),
    ],
    { env: state.desktop.environment() },
  );
  return JSON.parse(stdout);
}

const share = (counts, colour) =>
  (counts[colour] ?? 0) / Object.values(counts).reduce((a, b) => a + b, 1);

test("while a scan runs the window shows Scanning… and no earlier verdict", async () => {
  const { session, backend, desktop } = state;
  const clean = join(desktop.folder, "notes.txt");
  writeFileSync(clean, "meeting at ten\n");
  const dialog = await scan(clean);
  await dialog.gone();
  await session.waitForText(".scan-button", "Scan a file", 120000);
  assert.equal(await session.text(".scan-result .badge"), "clean");
  const button = await (await session.element(".scan-button")).getRect();
  const verdict = await (await session.element(".scan-result")).getRect();
  // The idle button is the accent red, and the verdict's badge is green.
  const [idle, shown] = await picture("scan-idle", [button, verdict]);
  assert.ok(share(idle, "#dc2626") > 0.5, JSON.stringify(idle));
  assert.ok((shown["#22c55e"] ?? 0) > 0, JSON.stringify(shown));

  const release = backend.hold("/api/v1/scan/file");
  try {
    const second = await scan(clean);
    await second.gone();
    await until(
      () => backend.holds.get("/api/v1/scan/file")?.length === 1 || null,
      30000,
      "the upload never reached the back-end",
    );
    const [busy, old] = await picture("scan-busy", [button, verdict]);
    // Busy, the button turns #1e1e2e; the last verdict's badge is gone.
    assert.ok(share(busy, "#1e1e2e") > 0.5, `the button while scanning: ${JSON.stringify(busy)}`);
    assert.equal(old["#22c55e"] ?? 0, 0, `the earlier verdict still shows: ${JSON.stringify(old)}`);
  } finally {
    release();
  }
  await session.waitForText(".scan-button", "Scan a file", 120000);
  assert.equal(await session.text(".scan-result .badge"), "clean");
});
