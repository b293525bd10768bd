// The threats screen with its filters and empty texts, and the settings screen.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By } from "../lib/driver.js";
import { until } from "../lib/processes.js";
import { demo, signInHidden, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => {
  run = await startRun("threats_and_settings");
  await signInHidden(run.session, demo);
  await run.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(run));

async function chooseChip(label) {
  const chip = By.xpath(`//button[contains(@class, "chip") and normalize-space() = "${label}"]`);
  await run.session.driver.findElement(chip).click();
}

test("the threats screen asks for 50 alerts and filters them by severity", async (t) => {
  const { session, backend } = run;
  backend.clear();
  await session.openScreen("Threats");
  await session.element(".threat-list");
  assert.deepEqual(backend.lines(), ["GET /api/v1/agent/alerts?limit=50"]);
  assert.equal(await session.text(".threats-count"), "7 total");
  assert.equal((await session.texts(".threat-list .alert-row")).length, 7);
  assert.deepEqual(await session.texts(".threat-list .alert-row:nth-child(4) .alert-time"), [
    "1d ago",
  ]);
  assert.deepEqual(
    await session.texts(".threat-list .alert-row:nth-child(3) .alert-path"),
    [],
    "an alert without a file path shows none",
  );
  await session.screenshot("threats");

  const chips = [
    { chip: "Critical", messages: ["Ransomware behaviour blocked: mass file encryption"] },
    {
      chip: "High",
      messages: [
        "Trojan.GenericKD quarantined",
        "Outbound connection to a known command server blocked",
      ],
    },
    {
      chip: "Medium",
      messages: [
        "Potentially unwanted program detected",
        "Suspicious script blocked in browser download",
      ],
    },
  ];
  for (const { chip, messages } of chips) {
    await t.test(chip, async () => {
      await chooseChip(chip);
      assert.deepEqual(await session.texts(".threat-list .threat-message"), messages);
      assert.equal(await session.text(".threats-count"), "7 total", "the count ignores the filter");
      assert.equal(await session.text(".chip.chosen"), chip);
    });
  }
  await session.screenshot("threats-medium");
  await chooseChip("All");
  assert.equal((await session.texts(".threat-list .alert-row")).length, 7);
  assert.deepEqual(
    backend.lines(),
    ["GET /api/v1/agent/alerts?limit=50"],
    "filtering asks nothing more",
  );
});

test("with the back-end out of reach the threats screen shows the error and no all-clear", async () => {
  const { session, backend } = run;
  await session.openScreen("Settings");
  await backend.goOffline();
  try {
    await session.openScreen("Threats");
    await session.element(".error-box");
    await until(
      async () => (await session.texts(".threats-loading")).length === 0,
      20000,
      "the load never ended",
    );
    const error = await session.text(".error-box");
    assert.ok(error.startsWith("Network error: "), error);
    assert.ok(error.includes("https://localhost:18443/api/v1/agent/alerts?limit=50"), error);
    assert.equal(await session.text(".threats-count"), "0 total");
    for (const chip of ["All", "High"]) {
      await chooseChip(chip);
      assert.deepEqual(
        await session.texts(".threats-empty"),
        [],
        `an empty list shows under ${chip}`,
      );
    }
    await session.screenshot("threats-offline");
  } finally {
    await backend.goOnline();
  }
});

test("the settings screen shows the account and checks for updates", async () => {
  const { session, backend } = run;
  backend.clear();
  await session.openScreen("Settings");
  await session.element(".settings-row");
  const rows = await session.driver.executeScript(
    `return Array.from(document.querySelectorAll(".settings-row"), (row) => [
       row.querySelector(".settings-row-label").textContent,
       ([".badge", ".settings-value", ".settings-row-sub"].map((c) => row.querySelector(c)).find(Boolean)
         || {}).textContent ?? null])`,
  );
  const byLabel = Object.fromEntries(rows);
  assert.equal(byLabel.Email, demo.email);
  assert.equal(byLabel.Plan, "pro");
  assert.equal(byLabel.Version, "0.1.0");
  assert.deepEqual(
    await session.driver.executeScript(
      `return Array.from(document.querySelectorAll(".settings-row [role=switch]"),
         (s) => [s.getAttribute("aria-label"), s.getAttribute("aria-checked")])`,
    ),
    [
      ["Real-time protection", "true"],
      ["Start on login", "true"],
      ["Auto-quarantine", "false"],
    ],
  );

  await session.recordTexts(".check-button");
  await (await session.element(".check-button")).click();
  await session.waitForText(".update-message", "You're on the latest version (0.1.0).", 20000);
  assert.deepEqual(await session.recordedTexts(), ["Check", "Checking… [disabled]", "Check"]);
  assert.deepEqual(backend.lines(), [], "the update check asks the back-end nothing");
  await session.screenshot("settings");
});
