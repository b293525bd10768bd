// The program started as a user starts it, whose page's web process is killed (as a crash or
// the out-of-memory killer would): the page comes back at its sign-in screen, and signing in
// there by keyboard reaches the back-end.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { childProcesses, sleep, start, stop, until } from "../lib/processes.js";
import { demo, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => (run = await startRun("web_process_crash", { driver: false })));
after(async () => stopRun(run));

const webProcesses = (pid) =>
  childProcesses(pid, (p) => readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces"));

const loads = (log) => readFileSync(log, "utf8").split("page loaded: halvoren://localhost/index.html").length - 1;

test("a killed web process brings the page back at its sign-in screen, whose sign-in works", async () => {
  const { desktop, program, tray, backend } = run;
  const log = desktop.log("program.log");
  const child = start(program.binary, [], { env: desktop.environment(), logFile: log });
  try {
    const item = await tray.waitForItem(child.pid, 60000);
    await until(() => loads(log) === 1, 60000, "the page did not load");
    await tray.activate(item);
    const [window] = await until(async () => {
      const shown = await desktop.visibleWindows("^Halvoren$");
      return shown.length > 0 && shown;
    }, 30000, "the window did not show");

    const [web] = webProcesses(child.pid);
    assert.ok(web, "the program has a web process");
    process.kill(web, "SIGKILL");
    await until(() => loads(log) === 2, 60000, "the page did not come back");
    assert.match(readFileSync(log, "utf8"), /the page's web process crashed; loading the page again/);
    assert.notEqual(webProcesses(child.pid)[0], web);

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
    await until(() => backend.lines().includes("POST /api/v1/auth/login"), 30000,
      `the sign-in did not reach the back-end: ${backend.lines().join(", ")}`);
    await until(() => backend.lines().some((l) => l.startsWith("GET /api/v1/")), 30000,
      "the home screen asked the back-end for nothing");
  } finally {
    await stop(child);
  }
});
