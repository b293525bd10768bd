// The program as a screen reader meets it: its tree and its events on the AT-SPI bus of a
// desktop of its own, read by tools/atspi_probe.py (not the DOM, which is all axe-core sees).
// WebKitGTK sends the bus an event when a node comes or goes, and none when text changes
// inside one; so each change a user must hear has to reach the bus as a node that came.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { AtspiProbe, nodes } from "../lib/atspi.js";
import { until } from "../lib/processes.js";
import { PromptDialog, recordPrompts } from "../lib/prompt.js";
import { demo, shownWindow, startRun, stopRun } from "../lib/suite.js";

let run;
let probe;
before(async () => {
  run = await startRun("accessibility", { accessibility: true });
  probe = await AtspiProbe.start(run.desktop);
  await run.session.waitForBridge();
  await run.session.element("#login-email");
  // Shown from the start: the toolkit puts only shown windows in the tree.
  await run.session.invoke("show_window");
  run.window = await shownWindow(run.desktop);
});
after(async () => {
  await probe?.stop();
  await stopRun(run);
});

// The web content's nodes (the page lives in its web process, which has a tree of its own
// under the program's window).
async function page() {
  const tree = await probe.tree(run.session.pid);
  return [...nodes(tree)];
}

const says = (words) => (e) =>
  [e.name, e.text, e.data?.name, e.data?.text, typeof e.data === "string" ? e.data : null].some(
    (t) => typeof t === "string" && t.includes(words),
  );

// The event that brought these words to the bus.
async function hears(words) {
  return probe.heard(says(words), 20000, `event saying "${words}"`);
}

function find(all, matches, what) {
  const found = all.filter(matches);
  assert.ok(found.length > 0, `no ${what} in the tree`);
  return found;
}

const hasText = (all, words) => all.some((n) => n.name === words || (n.text ?? "").includes(words));

async function fill(css, value) {
  await run.session.fillHidden(css, value);
}

test("the application is named Halvoren", async () => {
  const { apps } = await probe.request({ apps: true });
  assert.deepEqual(
    apps.filter((a) => a.pid === run.session.pid).map((a) => a.name),
    ["Halvoren"],
  );
});

test("sign-in: labelled fields, valid until a sign-in fails; busy and refusal are heard", async () => {
  const { session } = run;
  let all = await page();
  const fields = find(
    all,
    (n) => n.role === "entry" || n.role === "password text",
    "sign-in field",
  );
  assert.deepEqual(
    fields.map((f) => f.name),
    ["Email", "Password"],
  );
  for (const f of fields)
    assert.ok(!f.states.includes("invalid-entry"), `${f.name} is invalid from the start`);
  // The labels read as written, not in the capitals the style sheet draws.
  assert.ok(!hasText(all, "EMAIL"), "the label reads EMAIL");

  await fill("#login-email", demo.email);
  await fill("#login-password", "not the password");
  probe.clear();
  await session.submitHidden("form.login-card");
  await hears("Signing in…");
  const refusal = await hears("Login failed");
  // WebKit gives the alert role the bus's "notification".
  assert.ok(
    ["alert", "notification"].includes(refusal.data?.role ?? refusal.role),
    JSON.stringify(refusal),
  );
  all = await page();
  const after = all.filter((n) => n.role === "entry" || n.role === "password text");
  assert.deepEqual(
    after.map((f) => f.states.includes("invalid-entry")),
    [true, true],
  );

  await fill("#login-password", demo.password);
  await session.submitHidden("form.login-card");
  await session.waitForText(".stat-tile .stat-value", "7");
});

test("home: every text is in the tree as written, the recent threats as a list", async () => {
  const all = await page();
  for (const words of ["Halvoren", "pro", "Threats Blocked", "Critical", "VPN Status", "7"]) {
    assert.ok(hasText(all, words), `"${words}" is in no node's name or text`);
  }
  for (const caps of ["THREATS BLOCKED", "PRO", "CRITICAL"]) {
    assert.ok(!hasText(all, caps), `"${caps}" comes in the capitals the style sheet draws`);
  }
  const lists = all.filter((n) => n.role === "list");
  const threats = lists.find((l) => l.children.some((c) => (c.name ?? "").includes("Ransomware")));
  assert.ok(threats, "the recent threats are no list");
  assert.ok(threats.children.every((c) => c.role === "list item"));
});

test("a scan: the prompt's field is labelled by its message; busy and verdict are heard", async () => {
  const { session, desktop } = run;
  const file = join(desktop.folder, "notes.txt");
  writeFileSync(file, "meeting at ten\n");
  await recordPrompts(session);
  probe.clear();
  await session.driver.executeScript(
    "setTimeout(() => document.querySelector('.scan-button').click(), 0);",
  );
  const dialog = await PromptDialog.waitFor(desktop, { besides: [run.window] });
  const tree = await probe.tree(session.pid, { window: "dialog" });
  const entry = [...nodes(tree)].find((n) => n.role === "text");
  assert.ok(entry, "no field in the prompt");
  assert.equal(entry.name, "Enter the full path of the file to scan:");
  assert.ok(
    entry.relations.some(
      (r) =>
        r.type === "labelled-by" && r.targets.includes("Enter the full path of the file to scan:"),
    ),
    JSON.stringify(entry.relations),
  );
  await dialog.type(file);
  await dialog.key("Return");
  await dialog.gone();
  await hears("Scanning…");
  await session.waitForText(".scan-button", "Scan a file", 120000);
  await hears("Score: 3.0%");
});

test("VPN: the state and the button's new name are heard; the servers are a list", async () => {
  const { session } = run;
  await session.openScreen("VPN");
  await session.waitForText(".vpn-button", "Connect");
  let all = await page();
  const servers = all.filter(
    (n) => n.role === "list" && n.children.some((c) => (c.name ?? "").includes("New York, USA")),
  );
  assert.equal(servers.length, 1, "the servers are no list");
  // A tunnel tool that takes its time, as the real one does, so that the busy text is still
  // there when the probe reads the node that came.
  writeFileSync(join(run.program.folder, "wireguard.exe"), "#!/bin/sh\nsleep 2\nexit 0\n", {
    mode: 0o755,
  });
  probe.clear();
  await (await session.element(".vpn-button")).click();
  await hears("Connecting…");
  await session.waitForText(".vpn-title", "Connected");
  await hears("Connected");
  // A new button, named for what it does now.
  await probe.heard(
    (e) =>
      e.type === "object:children-changed:add" &&
      e.data?.role === "push button" &&
      e.data?.name === "Disconnect",
    20000,
    "new Disconnect button",
  );

  probe.clear();
  await (await session.element(".vpn-button")).click();
  await session.waitForText(".vpn-title", "Disconnected");
  await hears("Disconnected");
  all = await page();
  assert.ok(all.some((n) => n.role === "push button" && n.name === "Connect"));
});

test("threats: the list is a list", async () => {
  const { session } = run;
  await session.openScreen("Threats");
  await until(
    async () => /^[1-9]\d* total$/.test((await session.text(".threats-count")) ?? ""),
    20000,
    "the threats never loaded",
  );
  const count = Number.parseInt(await session.text(".threats-count"), 10);
  const all = await page();
  assert.ok(
    all.some(
      (n) =>
        n.role === "list" &&
        n.children.length === count &&
        n.children.every((c) => c.role === "list item"),
    ),
    "the threats are no list",
  );
});

test("settings: the links are named from their word, the version is there, the check is heard", async () => {
  const { session } = run;
  await session.openScreen("Settings");
  await session.element(".check-button");
  const all = await page();
  const links = all.filter((n) => n.role === "link" && (n.text ?? "").startsWith("Open"));
  assert.equal(links.length, 2);
  for (const l of links) assert.match(l.name, /^Open /);
  for (const words of ["0.1.0", "pro", "Account", "Protection", "About"]) {
    assert.ok(hasText(all, words), `"${words}" is in no node's name or text`);
  }
  assert.ok(!hasText(all, "ACCOUNT"), "the section titles come in capitals");

  probe.clear();
  await (await session.element(".check-button")).click();
  await hears("Checking…");
  await hears("You're on the latest version (0.1.0).");
});
