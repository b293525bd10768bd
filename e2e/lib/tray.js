// The program's tray item, driven over the session bus as a notification-area host drives
// it: the StatusNotifierItem and its com.canonical.dbusmenu menu, through gdbus.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { until } from "./processes.js";

const run = promisify(execFile);

export class Tray {
  constructor(desktop) {
    this.desktop = desktop;
  }

  async gdbus(...args) {
    const { stdout } = await run("gdbus", ["call", "--session", ...args], {
      env: this.desktop.environment(),
    });
    return stdout.trim();
  }

  // The bus names that items of the program with this pid own.
  async itemNames(pid) {
    const names = await this.gdbus(
      "--dest",
      "org.freedesktop.DBus",
      "--object-path",
      "/org/freedesktop/DBus",
      "--method",
      "org.freedesktop.DBus.ListNames",
    );
    return [...names.matchAll(/'(org\.kde\.StatusNotifierItem-(\d+)-\d+)'/g)]
      .filter((m) => Number(m[2]) === pid)
      .map((m) => m[1]);
  }

  async waitForItem(pid, ms = 30000) {
    const [name] = await until(
      async () => {
        const names = await this.itemNames(pid);
        return names.length > 0 && names;
      },
      ms,
      `no tray item of process ${pid} on the bus`,
    );
    return name;
  }

  async property(name, property) {
    const out = await this.gdbus(
      "--dest",
      name,
      "--object-path",
      "/StatusNotifierItem",
      "--method",
      "org.freedesktop.DBus.Properties.Get",
      "--",
      "org.kde.StatusNotifierItem",
      property,
    );
    return out;
  }

  // A left click on the icon, as the host reports it.
  async activate(name) {
    await this.gdbus(
      "--dest",
      name,
      "--object-path",
      "/StatusNotifierItem",
      "--method",
      "org.kde.StatusNotifierItem.Activate",
      "--",
      "0",
      "0",
    );
  }

  // The menu's items as { id, label, type, toggleState } from GetLayout.
  async menuItems(name) {
    const layout = await this.gdbus(
      "--dest",
      name,
      "--object-path",
      "/MenuBar",
      "--method",
      "com.canonical.dbusmenu.GetLayout",
      "--",
      "0",
      "-1",
      "[]",
    );
    const items = [];
    for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}, [^\]]*\[\]\)>/g)) {
      const props = Object.fromEntries(
        [...m[2].matchAll(/'([a-z-]+)': <(?:int32 |uint32 )?('([^']*)'|[^>]*)>/g)].map((p) => [
          p[1],
          p[3] ?? p[2],
        ]),
      );
      items.push({
        id: Number(m[1]),
        label: props.label,
        type: props.type,
        toggleState: props["toggle-state"],
      });
    }
    return items;
  }

  // A click on the menu item, as the host sends it.
  async click(name, id) {
    await this.gdbus(
      "--dest",
      name,
      "--object-path",
      "/MenuBar",
      "--method",
      "com.canonical.dbusmenu.Event",
      "--",
      String(id),
      "clicked",
      "<0>",
      "0",
    );
  }
}
