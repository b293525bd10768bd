// The program started as a user starts it, whose page's web process is killed (as a crash or
// the out-of-memory killer would), once while it runs and again and again as it is born: the
// program goes on, the page comes back at its sign-in screen, and signing in there by
// keyboard reaches the back-end.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { after, before, test } from "node:test";
import { childProcesses, sleep, start, stop, until, waitForExit } from "../lib/processes.js";
import { demo, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => (run = await startRun("web_process_crash", { driver: false })));
after(async () => stopRun(run));

const isWebProcess = (p) => readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces");
const webProcesses = (pid) => childProcesses(pid, isWebProcess);

// The web processes among pid's children, read from its threads' lists of children: quick
// enough to be polled every millisecond or so, where a walk of all of /proc is not.
function newWebProcesses(pid, seen) {
  const found = [];
  try {
    for (const thread of readdirSync(`/proc/${pid}/task`)) {
      for (const child of readFileSync(`/proc/${pid}/task/${thread}/children`, "utf8").split(" ")) {
        if (child && !seen.has(child) && isWebProcess(child)) found.push(child);
      }
    }
  } catch {
    // A thread or a child went while it was looked at.
  }
  return found;
}

// Kills the next count web processes that pid starts, each once it has lived a random 20 to
// 50 ms (counted from when it was first seen, within about a millisecond of its start).
async function killAtBirth(pid, count, ms) {
  const seen = new Set(webProcesses(pid).map(String));
  const ages = [];
  const deadline = Date.now() + ms;
  while (ages.length < count) {
    assert.ok(Date.now() < deadline, `only ${ages.length} of ${count} web processes were born`);
    for (const web of newWebProcesses(pid, seen)) {
      seen.add(web);
      const born = performance.now();
      const age = 20 + Math.random() * 30;
      while (performance.now() - born < age) {
        // A busy wait: a timer could fire many milliseconds late.
      }
      process.kill(Number(web), "SIGKILL");
      ages.push(Math.round(performance.now() - born));
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  return ages;
}

// Shows the window from the tray, as a user would.
async function showFromTray({ desktop, tray }, child) {
  await tray.activate(await tray.waitForItem(child.pid, 60000));
  const [window] = await until(
    async () => {
      const shown = await desktop.visibleWindows("^Halvoren$");
      return shown.length > 0 && shown;
    },
    30000,
    "the window did not show",
  );
  return window;
}

// Signs in by keyboard in the shown window, as a user would.
async function signInByKeyboard({ desktop, backend }, window) {
  // A click into the sign-in form's e-mail field, which sits in the middle of the 960 x 640
  // window, a little above its centre.
  backend.clear();
  await sleep(1000);
  await desktop.xdotool("windowfocus", "--sync", String(window));
  await desktop.xdotool("mousemove", "--window", String(window), "480", "320", "click", "1");
  await desktop.xdotool("type", "--delay", "10", demo.email);
  await desktop.xdotool("key", "Tab");
  await desktop.xdotool("type", "--delay", "10", demo.password);
  await desktop.xdotool("key", "Return");
  await until(
    () => backend.lines().includes("POST /api/v1/auth/login"),
    30000,
    `the sign-in did not reach the back-end: ${backend.lines().join(", ")}`,
  );
  await until(
    () => backend.lines().some((l) => l.startsWith("GET /api/v1/")),
    30000,
    "the home screen asked the back-end for nothing",
  );
}

const loads = (log) =>
  readFileSync(log, "utf8").split("page loaded: halvoren://localhost/index.html").length - 1;

test("a killed web process brings the page back at its sign-in screen, whose sign-in works", async () => {
  const { desktop, program } = run;
  const log = desktop.log("program.log");
  const child = start(program.binary, [], { env: desktop.environment(), logFile: log });
  try {
    await until(() => loads(log) === 1, 60000, "the page did not load");
    const window = await showFromTray(run, child);

    const [web] = webProcesses(child.pid);
    assert.ok(web, "the program has a web process");
    process.kill(web, "SIGKILL");
    await until(() => loads(log) === 2, 60000, "the page did not come back");
    assert.match(
      readFileSync(log, "utf8"),
      /the page's web process crashed; loading the page again/,
    );
    assert.notEqual(webProcesses(child.pid)[0], web);

    await signInByKeyboard(run, window);
  } finally {
    await stop(child);
  }
});

test("web processes killed as they are born, three in a row, leave the program running and its page back", async () => {
  const log = run.desktop.log("program-births.log");
  const child = start(run.program.binary, [], { env: run.desktop.environment(), logFile: log });
  try {
    const ages = await killAtBirth(child.pid, 3, 60000);
    await until(
      () => loads(log) >= 1,
      60000,
      `the page did not come back after kills at ${ages} ms`,
    );
    assert.equal(await waitForExit(child, 0), null, "the program ended");
    // WebKit cannot survive a process that dies before it reports its id, so the program
    // starts itself again in the same process, once for each.
    assert.equal(
      readFileSync(log, "utf8").match(/web process died as it started.*starting the program again/g)
        ?.length,
      3,
    );
    await signInByKeyboard(run, await showFromTray(run, child));
    assert.equal(await waitForExit(child, 0), null, "the program ended");
  } finally {
    await stop(child);
  }
});
