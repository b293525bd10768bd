// A desktop of the suite's own: an Xvfb display that Xvfb numbers itself, a private session
// bus, and a home folder, application-data folder and runtime folder in a temporary folder.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { paths } from "./paths.js";
import { start, stop, until } from "./processes.js";

const run = promisify(execFile);

function firstLine(stream, ms, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not answer in ${ms} ms`)), ms);
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on("end", () => reject(new Error(`${what} ended without answering`)));
  });
}

export class Desktop {
  // trayHost: a notification area on the bus (a watcher with a host), as on a usual desktop;
  // without one the program shows its window at start.
  // accessibility: the AT-SPI bus that screen readers listen to, started on the session bus
  // as a desktop session starts it; the program then speaks to it.
  static async start({
    trayHost = true,
    trayWatcher = paths.trayWatcher,
    accessibility = false,
  } = {}) {
    const desktop = new Desktop();
    desktop.accessibility = accessibility;
    desktop.folder = mkdtempSync(join(tmpdir(), "halvoren-e2e-"));
    for (const sub of ["home", "appdata", "runtime", "logs"]) {
      mkdirSync(join(desktop.folder, sub), { mode: 0o700 });
    }
    // -displayfd: Xvfb picks a free display and writes its number, so parallel runs never
    // fight over one.
    desktop.xvfb = start(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"],
      { extraFds: ["pipe"] },
    );
    desktop.display = `:${await firstLine(desktop.xvfb.stdio[3], 30000, "Xvfb")}`;
    // A session bus that starts no service on demand: the desktop's own services (portals,
    // for one) would outlive the suite and keep its output open.
    const busConfig = join(desktop.folder, "bus.conf");
    writeFileSync(
      busConfig,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
    );
    desktop.bus = start(
      "dbus-daemon",
      [`--config-file=${busConfig}`, "--nofork", "--print-address=3"],
      { extraFds: ["pipe"] },
    );
    desktop.busAddress = await firstLine(desktop.bus.stdio[3], 30000, "dbus-daemon");
    if (trayHost) {
      desktop.trayWatcher = start(trayWatcher, [], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress },
        pipeOutput: true,
      });
      const said = await firstLine(desktop.trayWatcher.stdout, 30000, "the tray watcher");
      if (said !== "ready") throw new Error(`the tray watcher said ${said}`);
    }
    if (accessibility) await desktop.startAccessibilityBus();
    return desktop;
  }

  // at-spi-bus-launcher owns org.a11y.Bus on the session bus and starts the accessibility bus,
  // on which the registry daemon is started on demand.
  async startAccessibilityBus() {
    this.a11yLauncher = start("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], {
      env: this.environment(),
      logFile: this.log("at-spi.log"),
    });
    await until(
      async () => {
        try {
          const said = await this.run(
            "dbus-send",
            "--session",
            "--print-reply=literal",
            "--dest=org.a11y.Bus",
            "/org/a11y/bus",
            "org.a11y.Bus.GetAddress",
          );
          return said.trim().startsWith("unix:");
        } catch {
          return false;
        }
      },
      30000,
      "the accessibility bus did not start",
    );
  }

  get home() {
    return join(this.folder, "home");
  }

  get appData() {
    return join(this.folder, "appdata");
  }

  log(name) {
    return join(this.folder, "logs", name);
  }

  // What a program needs to run on this desktop and nothing from the caller's session.
  environment(extra = {}) {
    const env = { ...process.env };
    for (const name of [
      "WAYLAND_DISPLAY",
      "XAUTHORITY",
      "SESSION_MANAGER",
      "DBUS_SESSION_BUS_PID",
      "GTK_A11Y",
      "AT_SPI_BUS_ADDRESS",
    ]) {
      delete env[name];
    }
    return {
      ...env,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      HOME: this.home,
      APPDATA: this.appData,
      XDG_CONFIG_HOME: join(this.home, ".config"),
      XDG_CACHE_HOME: join(this.home, ".cache"),
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_RUNTIME_DIR: join(this.folder, "runtime"),
      // Without an accessibility bus, GTK's bridge would only wait for one that never comes.
      ...(this.accessibility ? { NO_AT_BRIDGE: "0" } : { NO_AT_BRIDGE: "1", GTK_A11Y: "none" }),
      // The test build carries the sanitizers and checks for leaks as the program ends; what
      // the desktop libraries keep for the process's life is named in the suppressions.
      ASAN_OPTIONS: "detect_leaks=1:abort_on_error=0:detect_odr_violation=0",
      LSAN_OPTIONS: `suppressions=${join(paths.repository, "app/tests/lsan.supp")}:print_suppressions=0`,
      UBSAN_OPTIONS: "print_stacktrace=1:halt_on_error=1",
      ...extra,
    };
  }

  // Runs a program to its end on this desktop, in the environment the program under test
  // has; its standard output.
  async run(command, ...args) {
    const { stdout } = await run(command, args, { env: this.environment() });
    return stdout;
  }

  // xdotool on this display; its standard output, trimmed, or "" when it found nothing.
  async xdotool(...args) {
    try {
      return (await this.run("xdotool", ...args)).trim();
    } catch (error) {
      if (error.code === 1) return "";
      throw error;
    }
  }

  // Ids of the mapped, viewable top-level windows whose name holds name.
  async visibleWindows(name = "Halvoren") {
    const out = await this.xdotool("search", "--onlyvisible", "--name", name);
    return out ? out.split("\n").map(Number) : [];
  }

  // Waits until the program's window is (or is not) shown.
  async windowBecomes(visible, ms = 10000) {
    await until(
      async () => (await this.visibleWindows()).length > 0 === visible,
      ms,
      `the window did not become ${visible ? "visible" : "hidden"}`,
    );
  }

  async focusedWindow() {
    return Number(await this.xdotool("getwindowfocus"));
  }

  async stop({ keep = false } = {}) {
    if (this.trayWatcher) await stop(this.trayWatcher);
    if (this.a11yLauncher) await stop(this.a11yLauncher);
    await stop(this.bus);
    await stop(this.xvfb);
    if (!keep) rmSync(this.folder, { recursive: true, force: true });
  }
}
