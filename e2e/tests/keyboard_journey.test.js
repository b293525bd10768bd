// The whole program from the keyboard alone (Tab, Shift+Tab, Enter, Space, the arrow keys
// and typing into the fields): sign in, every screen, a switch, a chip, the VPN button, the
// update check and sign-out. After every key the focus is on a control or on the heading of
// the screen just shown, never on the page's body; on every screen Tab and Shift+Tab go all
// the way round, from the last control to the first and back, without a stop nobody sees.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Key } from "../lib/driver.js";
import { until } from "../lib/processes.js";
import { demo, shownWindow, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => {
  run = await startRun("keyboard_journey");
  // WebKit delivers no keys to a hidden window: show it from the tray first, as a user would.
  const item = await run.tray.waitForItem(run.session.pid);
  await run.session.element("#login-email");
  await run.tray.activate(item);
  await shownWindow(run.desktop);
});
after(async () => stopRun(run));

const describeFocus = `const e = document.activeElement;
  return { tag: e.tagName.toLowerCase(), role: e.getAttribute("role"), tabIndex: e.tabIndex,
           name: (e.getAttribute("aria-label") || e.textContent).trim(), id: e.id,
           checked: e.getAttribute("aria-checked"), pressed: e.getAttribute("aria-pressed"),
           busy: e.getAttribute("aria-disabled") === "true" };`;

async function focused() {
  const f = await run.session.driver.executeScript(describeFocus);
  const control =
    ["button", "input", "a"].includes(f.tag) || (f.role === "region" && f.tabIndex === 0);
  const screenHeading = f.tag === "h1" && f.tabIndex === -1;
  assert.ok(control || screenHeading, `the focus is on ${JSON.stringify(f)}`);
  return f;
}

async function press(...keys) {
  await run.session.driver
    .actions()
    .sendKeys(...keys)
    .perform();
  return focused();
}

async function shiftTab() {
  const { driver } = run.session;
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
  return focused();
}

// Tabs forwards (or with Shift backwards) until the focus is on what matches.
async function tabTo(matches, { back = false } = {}) {
  for (let i = 0; i < 30; ++i) {
    const f = back ? await shiftTab() : await press(Key.TAB);
    if (matches(f)) return f;
  }
  assert.fail("Tab never reached the control");
}

// Where the focus is among the page's tab stops in document order (at: -1 on none of them),
// and whether it shows: the page has the keyboard and the focused element is on screen, not
// hidden or covered.
const tabStopScript = `const stops = [...document.querySelectorAll("a[href], button, input, [tabindex]")]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0);
  const e = document.activeElement;
  const r = e.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  const shown = document.hasFocus() && e !== document.body && r.width > 1 && r.height > 1 &&
    x >= 0 && y >= 0 && x < innerWidth && y < innerHeight && hit !== null && e.contains(hit);
  return { count: stops.length, at: stops.indexOf(e), shown };`;

// Tabs once round the screen's stops and back again with Shift+Tab, so that the focus goes
// past the last control and before the first one in both directions.
async function tabAround() {
  const { driver } = run.session;
  const where = () => driver.executeScript(tabStopScript);
  let { count, at } = await where();
  if (at < 0) {
    await press(Key.TAB);
    ({ at } = await where());
  }
  assert.ok(count > 1 && at >= 0, `the focus is on none of ${count} tab stops`);
  for (const [step, key] of [
    [1, () => press(Key.TAB)],
    [-1, shiftTab],
  ]) {
    for (let i = 0; i < count; ++i) {
      const f = await key();
      const now = await where();
      assert.ok(now.shown, `the focus is on ${JSON.stringify(f)}, which does not show`);
      assert.equal(
        now.at,
        (at + step + count) % count,
        `${step > 0 ? "Tab" : "Shift+Tab"} went to ${JSON.stringify(f)}`,
      );
      at = now.at;
    }
  }
}

const named =
  (name, tag = "button") =>
  (f) =>
    f.tag === tag && f.name === name;

// Waits for the heading of the screen just shown to hold the focus.
async function headingFocused(name) {
  await until(
    async () => {
      const f = await focused();
      return f.tag === "h1" && f.name === name;
    },
    30000,
    `the heading "${name}" never took the focus`,
  );
}

test("a keyboard user gets through the whole program", async () => {
  const { session } = run;
  assert.equal((await focused()).id, "login-email");
  await tabAround();
  assert.equal((await focused()).id, "login-email");
  await press(demo.email);
  assert.equal((await press(Key.TAB)).id, "login-password");
  await press(demo.password);
  await press(Key.ENTER);
  await headingFocused("Dashboard");
  await session.waitForText(".stat-tile .stat-value", "7");

  // The content area scrolls under the arrow keys, down to the last recent threat.
  const area = await shiftTab();
  assert.deepEqual([area.role, area.name], ["region", "Dashboard"]);
  const lastRowHidden = () =>
    session.driver.executeScript(
      `const area = document.querySelector(".screen").getBoundingClientRect();
       return document.querySelector(".alert-row:last-child").getBoundingClientRect().bottom > area.bottom;`,
    );
  assert.equal(await lastRowHidden(), true);
  for (let i = 0; i < 40 && (await lastRowHidden()); ++i) await press(Key.ARROW_DOWN);
  assert.equal(await lastRowHidden(), false, "the arrow keys never brought the last row into view");

  // A switch flips under Space and keeps the focus.
  const malware = await press(Key.TAB);
  assert.deepEqual(
    [malware.role, malware.name, malware.checked],
    ["switch", "Malware Protection", "true"],
  );
  assert.equal((await press(Key.SPACE)).checked, "false");
  await session.waitForText(".status-title", "At Risk");
  assert.equal((await press(Key.SPACE)).checked, "true");
  await tabAround();

  await tabTo(named("View all"));
  await press(Key.ENTER);
  await headingFocused("Threats");
  await session.element(".threat-list");

  // A chip is chosen with Space.
  const high = await tabTo(named("High"));
  assert.equal(high.pressed, "false");
  assert.equal((await press(Key.SPACE)).pressed, "true");
  assert.equal((await session.texts(".threat-list .alert-row")).length, 2);
  await tabAround();

  // The VPN button stays focused while busy and after.
  await tabTo(named("VPN"), { back: true });
  await press(Key.ENTER);
  await headingFocused("VPN");
  await tabTo(named("Connect"));
  await session.recordTexts(".vpn-button");
  await press(Key.ENTER);
  await session.waitForText(".vpn-title", "Connected");
  assert.ok((await session.recordedTexts()).includes("Connecting… [disabled]"));
  const connected = await focused();
  assert.deepEqual([connected.tag, connected.name], ["button", "Disconnect"]);
  await press(Key.ENTER);
  await session.waitForText(".vpn-title", "Disconnected");
  assert.equal((await focused()).name, "Connect");
  await tabAround();

  await tabTo(named("Settings"), { back: true });
  await press(Key.ENTER);
  await headingFocused("Settings");
  await tabTo(named("Check"));
  await session.recordTexts(".check-button");
  const checking = await press(Key.ENTER);
  assert.deepEqual([checking.name, checking.busy], ["Checking…", true]);
  await session.waitForText(".update-message", "You're on the latest version (0.1.0).");
  assert.deepEqual(await session.recordedTexts(), ["Check", "Checking… [disabled]", "Check"]);
  assert.equal((await focused()).name, "Check");
  await tabAround();

  await tabTo(named("Sign out"));
  await press(Key.ENTER);
  await until(
    async () => (await focused()).id === "login-email",
    30000,
    "sign-out never reached the e-mail field",
  );
  await session.screenshot("keyboard-signed-out");
});
