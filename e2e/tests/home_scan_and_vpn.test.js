// The home screen's cloud scan, with the prompt answered through WebDriver, and the VPN
// screen connecting and disconnecting through the fake tunnel tool.
import assert from "node:assert/strict";
import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { ready } from "../lib/driver.js";
import { until } from "../lib/processes.js";
import { demo, signInHidden, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => {
  run = await startRun("home_scan_and_vpn");
  await signInHidden(run.session, demo);
  await run.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(run));

// Clicks "Scan a file" and answers the prompt with answer (null: cancels it).
async function scan(answer) {
  const { session } = run;
  await session.recordTexts(".scan-button");
  await (await session.element(".scan-button")).click();
  await session.driver.wait(ready.alertIsPresent(), 30000);
  const prompt = await session.driver.switchTo().alert();
  assert.equal(await prompt.getText(), "Enter the full path of the file to scan:");
  if (answer === null) {
    await prompt.dismiss();
    return;
  }
  await prompt.sendKeys(answer);
  await prompt.accept();
  await session.waitForText(".scan-button", "Scan a file", 120000);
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
      assert.deepEqual((await run.session.recordedTexts()).slice(0, 2), ["Scan a file", "Scanning… [disabled]"]);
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

test("the VPN screen connects through the tunnel tool and disconnects again", async () => {
  const { session, backend, program } = run;
  await session.openScreen("VPN");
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
  await until(async () => (await session.texts(".caps-heading")).length === 1, 20000, "the connection stats stay");
  await session.screenshot("vpn-disconnected");
});

test("the home screen's VPN switch connects with the first device and disconnects", async () => {
  const { session, backend, program } = run;
  await session.openScreen("Home");
  // The home screen's own loads must be in before the record is cleared: the counts show
  // only once all of them have answered.
  await until(async () => (await session.text(".stat-tile .stat-value")) !== "—", 20000, "the home screen never loaded");
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Off");
  const vpnSwitch = await session.element("[role=switch][aria-label='VPN Protection']");
  const before = program.toolRuns().length;

  backend.clear();
  await vpnSwitch.click();
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Connected");
  assert.equal(await vpnSwitch.getAttribute("aria-checked"), "true");
  assert.deepEqual(await session.texts(".toggle-card-subtitle"), ["Real-time file scanning", "US East — New York"]);
  assert.deepEqual(backend.lines(), ["GET /api/v1/vpn/keys", "GET /api/v1/vpn/keys/1/config"]);

  await vpnSwitch.click();
  await session.waitForText(".stat-tile:nth-child(3) .stat-value", "Off");
  assert.deepEqual(
    program.toolRuns().slice(before).map((r) => r.args[0]),
    ["/installtunnelservice", "/uninstalltunnelservice"],
  );
  assert.equal(await session.text(".error-box"), null);
});
