// The program started as a user starts it (no automation): its tray item shows the hidden
// window, its menu's "Quit" ends it, and so does closing the window; both with exit code 0.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { start, stop, until, waitForExit } from "../lib/processes.js";
import { startRun, stopRun } from "../lib/suite.js";
import { requestClose } from "../lib/x11.js";

let run;
before(async () => (run = await startRun("tray_and_exit", { driver: false })));
after(async () => stopRun(run));

async function startProgram() {
  const { desktop, program, tray } = run;
  const child = start(program.binary, [], {
    env: desktop.environment(),
    logFile: desktop.log("program.log"),
  });
  const item = await tray.waitForItem(child.pid, 60000);
  return { child, item };
}

async function ended(child) {
  const status = await waitForExit(child, 30000);
  if (status === null) await stop(child);
  return status;
}

test("Quit from the tray menu ends the hidden program with exit code 0", async () => {
  const { child, item } = await startProgram();
  try {
    assert.deepEqual(await run.desktop.visibleWindows(), []);
    const quit = (await run.tray.menuItems(item)).find((i) => i.label === "Quit");
    await run.tray.click(item, quit.id);
    assert.deepEqual(await ended(child), { code: 0, signal: null });
    assert.deepEqual(
      await run.tray.itemNames(child.pid),
      [],
      "the tray item goes with the program",
    );
  } finally {
    await stop(child);
  }
});

test("Activate on the tray item shows the window; closing it ends the program with exit code 0", async () => {
  const { child, item } = await startProgram();
  try {
    // The page loads in the hidden window; a click must still find it hidden first.
    assert.deepEqual(await run.desktop.visibleWindows(), []);
    await run.tray.activate(item);
    const [window] = await until(
      async () => {
        const now = await run.desktop.visibleWindows();
        return now.length > 0 && now;
      },
      30000,
      "Activate did not show the window",
    );
    assert.equal(await run.desktop.focusedWindow(), window);
    assert.match(
      await run.desktop.xdotool("getwindowgeometry", String(window)),
      /Geometry: 960x640/,
    );

    await requestClose(run.desktop.display, window);
    assert.deepEqual(await ended(child), { code: 0, signal: null });
  } finally {
    await stop(child);
  }
});
