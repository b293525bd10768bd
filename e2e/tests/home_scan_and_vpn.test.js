// The home screen's cloud scan, with the program's prompt dialog answered on the display, and
// the VPN screen connecting and disconnecting through the fake tunnel tool.
import assert from "node:assert/strict";
import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { sleep, until } from "../lib/processes.js";
import { PromptDialog, recordPrompts, recordedPrompts } from "../lib/prompt.js";
import { demo, signInHidden, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => {
  run = await startRun("home_scan_and_vpn");
  await signInHidden(run.session, demo);
  await run.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(run));

// Clicks "Scan a file" and waits for the program's prompt dialog. The click is left to the
// page's own loop: the page stands still inside prompt() until the dialog is answered, and
// WebDriver must not wait on it meanwhile.
async function openScanPrompt() {
  const { session } = run;
  await session.recordTexts(".scan-button");
  await recordPrompts(session);
  const besides = await run.desktop.visibleWindows("^Halvoren$");
  await session.driver.executeScript(
    "setTimeout(() => document.querySelector('.scan-button').click(), 0);",
  );
  const dialog = await PromptDialog.waitFor(run.desktop, { besides });
  assert.equal(await dialog.title(), "Halvoren");
  return dialog;
}

// After the dialog is answered: the page asked with the scan's message, and a scan it
// started has ended.
async function afterPrompt(dialog, { scanned }) {
  await dialog.gone();
  assert.deepEqual(await recordedPrompts(run.session), [
    "Enter the full path of the file to scan:",
  ]);
  if (scanned) await run.session.waitForText(".scan-button", "Scan a file", 120000);
}

// Answers the prompt with answer typed and Enter, or (null) with its Cancel button.
async function scan(answer) {
  const dialog = await openScanPrompt();
  if (answer === null) {
    await dialog.key("alt+c");
  } else {
    await dialog.type(answer);
    await dialog.key("Return");
  }
  await afterPrompt(dialog, { scanned: answer !== null });
}

test("a scanned file shows the back-end's verdict as a badge and its score", async (t) => {
  const folder = run.desktop.folder;
  const cases = [
    { name: "notes.txt", content: "meeting at ten\n", level: "clean", score: "Score: 3.0%" },
    {
      name: "sample.com",
      content: "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*",
      level: "malicious",
      score: "Score: 99.0%",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const path = join(folder, c.name);
      writeFileSync(path, c.content);
      run.backend.clear();
      await scan(path);
      assert.deepEqual((await run.session.recordedTexts()).slice(0, 2), [
        "Scan a file",
        "Scanning… [disabled]",
      ]);
      assert.equal(await run.session.text(".scan-result .badge"), c.level);
      assert.equal(await run.session.text(".scan-score"), c.score);
      assert.equal(await run.session.text(".error-box"), null);
      const [upload, ...polls] = run.backend.lines();
      assert.equal(upload, "POST /api/v1/scan/file");
      const poll = /^GET \/api\/v1\/scan\/scan-[0-9a-f]{16}$/;
      assert.ok(polls.length >= 2 && polls.every((p) => poll.test(p)), polls.join());
    });
  }
  await run.session.screenshot("home-scan-result");
});

test("cancelling the prompt leaves the last result; a missing file shows the scan's error", async () => {
  const { session, backend } = run;
  backend.clear();
  await scan(null);
  assert.equal(await session.text(".scan-result .badge"), "malicious");
  assert.deepEqual(backend.lines(), []);

  const missing = join(run.desktop.folder, "no such file.txt");
  await scan(missing);
  await session.waitForText(
    ".error-box",
    `Failed to read file '${missing}': No such file or directory (os error 2)`,
  );
  assert.equal(await session.text(".scan-result"), null, "the earlier result is cleared");
  assert.deepEqual(backend.lines(), []);
});

test("Browse… opens the desktop's file chooser, and the chosen file is the one scanned", async () => {
  const { session, backend, desktop } = run;
  const chosen = join(desktop.folder, "chosen notes.txt");
  // The test virus: a verdict of its own shows that this file, and no other, was read.
  writeFileSync(chosen, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  backend.clear();
  const dialog = await openScanPrompt();
  await dialog.key("alt+b");
  const [chooser] = await until(
    async () => {
      const shown = await desktop.visibleWindows("^Choose a file$");
      return shown.length > 0 && shown;
    },
    30000,
    "no file chooser opened",
  );
  // The chooser takes a typed location, as a person may give it one.
  await desktop.xdotool("windowfocus", "--sync", String(chooser));
  await desktop.xdotool("key", "ctrl+l");
  await desktop.xdotool("type", "--delay", "10", chosen);
  // The chooser completes a typed location as it goes, and takes Enter once it has.
  await sleep(1500);
  await desktop.xdotool("key", "Return");
  await until(
    async () => (await desktop.visibleWindows("^Choose a file$")).length === 0,
    10000,
    "the file chooser stayed open",
  );
  await dialog.key("Return");
  await afterPrompt(dialog, { scanned: true });
  assert.equal(await session.text(".scan-result .badge"), "malicious");
  assert.equal(await session.text(".error-box"), null);
  assert.equal(backend.lines()[0], "POST /api/v1/scan/file");
});

test("the VPN screen connects through the tunnel tool and disconnects again", async () => {
  const { session, backend, program } = run;
  // The screen's own loads must be in before the record is cleared: its texts show before
  // the device list has been asked for.
  backend.clear();
  await session.openScreen("VPN");
  await until(
    () => backend.lines().includes("GET /api/v1/vpn/keys"),
    20000,
    "the VPN screen never asked for its devices",
  );
  await session.waitForText(".vpn-title", "Disconnected");
  await session.waitForText(".vpn-button", "Connect");
  assert.equal(await session.text(".vpn-panel .status-text"), "Your traffic is not encrypted");

  backend.clear();
  await session.recordTexts(".vpn-button");
  await (await session.element(".vpn-button")).click();
  await session.waitForText(".vpn-title", "Connected");
  assert.ok((await session.recordedTexts()).includes("Connecting… [disabled]"));
  assert.equal(await session.text(".vpn-panel .status-text"), "Tunneled via US East — New York");
  assert.equal(await session.text(".vpn-button"), "Disconnect");
  assert.deepEqual(await session.texts(".server.in-use .server-label"), ["US East — New York"]);
  assert.deepEqual(await session.texts(".caps-heading"), ["Available Servers", "Connection Stats"]);
  assert.deepEqual(backend.lines(), ["GET /api/v1/vpn/keys/1/config"]);

  const conf = join(run.desktop.appData, "Halvoren", "vpn.conf");
  assert.deepEqual(program.toolRuns(), [
    { argc: 2, args: ["/installtunnelservice", conf], mode: "600", firstLine: "[Interface]" },
  ]);
  assert.equal(statSync(conf).mode & 0o777, 0o600);
  await session.screenshot("vpn-connected");

  // The home screen reads the same state back from the program.
  await session.openScreen("Home");
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Connected");
  await session.openScreen("VPN");
  await session.waitForText(".vpn-button", "Disconnect");

  await (await session.element(".vpn-button")).click();
  await session.waitForText(".vpn-title", "Disconnected");
  assert.equal(await session.text(".vpn-button"), "Connect");
  assert.deepEqual(await session.texts(".server.in-use"), []);
  assert.deepEqual(program.toolRuns()[1], {
    argc: 2,
    args: ["/uninstalltunnelservice", "vpn"],
    mode: "-",
    firstLine: "-",
  });
  await until(
    async () => (await session.texts(".caps-heading")).length === 1,
    20000,
    "the connection stats stay",
  );
  await session.screenshot("vpn-disconnected");
});

test("the home screen's VPN switch connects with the first device and disconnects", async () => {
  const { session, backend, program } = run;
  await session.openScreen("Home");
  // The home screen's own loads must be in before the record is cleared: the counts show
  // only once all of them have answered.
  await until(
    async () => (await session.text(".stat-tile .stat-value")) !== "—",
    20000,
    "the home screen never loaded",
  );
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Off");
  const vpnSwitch = await session.element("[role=switch][aria-label='VPN Protection']");
  const before = program.toolRuns().length;

  backend.clear();
  await vpnSwitch.click();
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Connected");
  assert.equal(await vpnSwitch.getAttribute("aria-checked"), "true");
  assert.deepEqual(await session.texts(".toggle-card-subtitle"), [
    "Real-time file scanning",
    "US East — New York",
  ]);
  assert.deepEqual(backend.lines(), ["GET /api/v1/vpn/keys", "GET /api/v1/vpn/keys/1/config"]);

  await vpnSwitch.click();
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Off");
  assert.deepEqual(
    program
      .toolRuns()
      .slice(before)
      .map((r) => r.args[0]),
    ["/installtunnelservice", "/uninstalltunnelservice"],
  );
  assert.equal(await session.text(".error-box"), null);
});
