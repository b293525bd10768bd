// The program as a screen reader meets it: tools/atspi_probe.py listens on the desktop's
// AT-SPI bus and reads accessible trees, and this keeps what it heard.
import { createInterface } from "node:readline";
import { join } from "node:path";
import { paths } from "./paths.js";
import { start, stop, until } from "./processes.js";

export class AtspiProbe {
  static async start(desktop) {
    const probe = new AtspiProbe();
    probe.events = [];
    probe.waiting = [];
    // The system Python: python3-gi and the Atspi bindings are Debian packages.
    probe.child = start("/usr/bin/python3", [join(paths.repository, "e2e/tools/atspi_probe.py")], {
      env: desktop.environment(),
      pipeOutput: true,
      logFile: desktop.log("atspi-probe.log"),
      extraFds: ["pipe"],
    });
    return probe.listen();
  }

  async listen() {
    let ready;
    const isReady = new Promise((resolve) => (ready = resolve));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const value = JSON.parse(line);
      if (value === "ready") ready();
      else if (value.event) this.events.push(value.event);
      else this.waiting.shift()?.(value);
    });
    await Promise.race([
      isReady,
      this.child.exited.then(() => {
        throw new Error("the AT-SPI probe ended before it was ready");
      }),
    ]);
    return this;
  }

  request(value) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdio[3].write(`${JSON.stringify(value)}\n`);
    });
  }

  // The accessible tree of the program with this process id, once the bus knows it; with
  // window, only its windows of that role.
  async tree(pid, { window, ms = 30000 } = {}) {
    const request = window ? { tree: pid, window } : { tree: pid };
    return until(
      async () => (await this.request(request)).tree,
      ms,
      `no accessible tree for ${pid}`,
    );
  }

  // Forgets the events heard so far.
  clear() {
    this.events = [];
  }

  // The first event heard from now on (since the last clear) that matches.
  async heard(matches, ms = 20000, what = "the event") {
    return until(() => this.events.find(matches), ms, `no ${what} on the AT-SPI bus`).catch(
      (failure) => {
        failure.message += `; heard ${JSON.stringify(this.events.slice(-40))}`;
        throw failure;
      },
    );
  }

  async stop() {
    await stop(this.child);
  }
}

// Every node of a tree, depth first, each with its path of roles.
export function* nodes(tree, path = []) {
  if (!tree) return;
  yield { ...tree, path };
  for (const child of tree.children) yield* nodes(child, [...path, tree.role]);
}
