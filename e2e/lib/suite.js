// What each test file starts: a desktop, the back-end behind its relay, a copy of the
// program with the fake tunnel tool, and (unless asked not to) a WebDriver session on it.
// Logs of every run are kept under the build folder in e2e-logs/<name>/.
import { cpSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Backend } from "./backend.js";
import { Desktop } from "./desktop.js";
import { Session } from "./driver.js";
import { paths } from "./paths.js";
import { ProgramCopy } from "./program.js";
import { Tray } from "./tray.js";
import { until } from "./processes.js";

export const demo = { email: "demo@halvoren.test", password: "halvoren-demo" };

// backend: false for files that never reach the back-end, which then need no fixed port and
// run beside the others; prepareHome(home) fills the home folder before the program starts.
// accessibility: the desktop has the AT-SPI bus, and the program speaks to it.
export async function startRun(
  name,
  { driver = true, backend = true, prepareHome, accessibility = false } = {},
) {
  const run = { name };
  try {
    run.desktop = await Desktop.start({ accessibility });
    if (backend) run.backend = await Backend.start(run.desktop.log("backend.log"));
    run.program = new ProgramCopy();
    run.tray = new Tray(run.desktop);
    prepareHome?.(run.desktop.home);
    if (driver) run.session = await Session.start(run.desktop, run.program);
    return run;
  } catch (failure) {
    await stopRun(run);
    throw failure;
  }
}

export async function stopRun(run) {
  if (!run) return;
  await run.session?.stop();
  await run.backend?.stop();
  if (run.desktop) {
    const logs = join(paths.build, "e2e-logs", run.name);
    rmSync(logs, { recursive: true, force: true });
    mkdirSync(logs, { recursive: true });
    cpSync(join(run.desktop.folder, "logs"), logs, { recursive: true });
    await run.desktop.stop();
  }
  run.program?.remove();
}

// Signs in from the sign-in screen of the hidden window (see Session.fillHidden).
export async function signInHidden(session, { email, password }) {
  await session.element("#login-email");
  await session.fillHidden("#login-email", email);
  await session.fillHidden("#login-password", password);
  await session.submitHidden("form.login-card");
}

// The program's one shown window, once it shows.
export async function shownWindow(desktop, ms = 30000) {
  const [window] = await until(
    async () => {
      const now = await desktop.visibleWindows();
      return now.length > 0 && now;
    },
    ms,
    "the window never showed",
  );
  return window;
}
