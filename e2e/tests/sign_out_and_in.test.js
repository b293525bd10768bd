// Signing out from the settings screen and in again, this time typed into the shown window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Key } from "../lib/driver.js";
import { demo, signInHidden, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => {
  run = await startRun("sign_out_and_in");
  await signInHidden(run.session, demo);
  await run.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(run));

const switchState = (session, label) =>
  session.driver.executeScript(
    "return document.querySelector(`[role=switch][aria-label='${arguments[0]}']`).getAttribute('aria-checked')",
    label,
  );

test("signing out from settings and in again shows a fresh home screen", async () => {
  const { session, backend } = run;
  // Local state that a fresh home screen must not keep: the malware switch turned off.
  await (await session.element("[role=switch][aria-label='Malware Protection']")).click();
  assert.equal(await switchState(session, "Malware Protection"), "false");
  const firstToken = backend.received.at(-1).authorization;

  await session.openScreen("Settings");
  backend.clear();
  await (await session.element(".settings-signout")).click();
  const email = await session.element("#login-email");
  assert.equal(await session.text(".login-subtitle"), "Sign in to your account");
  assert.deepEqual(backend.lines(), [], "signing out asks the back-end nothing");
  assert.equal(await session.text(".error-box"), null);
  assert.deepEqual(await session.screenshot("sign-in"), { width: 960, height: 640 });

  // Signed out, the program holds no token: a command that needs one is refused.
  assert.deepEqual(await session.invoke("get_threat_stats"), {
    ok: false,
    value: "Not authenticated",
  });

  // The window is shown now, so this time the keys are typed.
  await email.sendKeys(demo.email);
  await (await session.element("#login-password")).sendKeys(demo.password, Key.ENTER);
  await session.element(".sidebar");
  await session.waitForText(".stat-tile .stat-value", "7");
  assert.equal(await session.text(".sidebar-entry.active"), "Home");
  assert.equal(await session.text(".screen-heading"), "Dashboard");
  assert.equal(await switchState(session, "Malware Protection"), "true");
  assert.equal((await session.texts(".alert-row")).length, 5);
  assert.deepEqual(backend.lines(), [
    "POST /api/v1/auth/login",
    "GET /api/v1/agent/stats",
    "GET /api/v1/agent/alerts?limit=5",
  ]);
  assert.notEqual(
    backend.received.at(-1).authorization,
    firstToken,
    "the new sign-in has a token of its own",
  );
});
