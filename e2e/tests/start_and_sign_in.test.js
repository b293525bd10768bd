// Start-up and the first sign-in: the hidden window, the tray item, the sign-in screen, a
// refused password, and the demo account's home screen once the window shows itself.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { until } from "../lib/processes.js";
import { demo, signInHidden, startRun, stopRun } from "../lib/suite.js";

let run;
before(async () => (run = await startRun("start_and_sign_in")));
after(async () => stopRun(run));

test("starts hidden, with its tray item and the sign-in screen rendered", async () => {
  const { session, desktop, tray, backend } = run;
  await session.element("#login-email");
  assert.equal(await session.driver.getTitle(), "Halvoren");
  assert.equal(await session.text(".login-subtitle"), "Sign in to your account");
  assert.equal(
    await session.driver.executeScript("return document.activeElement.id"),
    "login-email",
  );

  const item = await tray.waitForItem(session.pid);
  assert.match(await tray.property(item, "ToolTip"), /'Halvoren — Protected'/);
  assert.deepEqual(
    (await tray.menuItems(item)).map((i) => i.label ?? i.type),
    ["Open Halvoren", "separator", "Enable VPN", "Enable Protection", "separator", "Quit"],
  );

  assert.deepEqual(await desktop.visibleWindows(), [], "no window may show at start");
  assert.deepEqual(backend.lines(), [], "nothing may reach the back-end before a sign-in");
});

test("a wrong password shows the back-end's refusal and keeps what was typed", async () => {
  const { session, desktop, backend } = run;
  await signInHidden(session, { email: demo.email, password: "not-the-password" });
  await session.waitForText(".error-box", "Login failed (401): Invalid e-mail address or password");
  assert.equal(await session.text(".login-button"), "Sign in");
  const values = await session.driver.executeScript(
    "return ['#login-email', '#login-password'].map((s) => document.querySelector(s).value)",
  );
  assert.deepEqual(values, [demo.email, "not-the-password"]);
  assert.deepEqual(backend.lines(), ["POST /api/v1/auth/login"]);
  assert.deepEqual(await desktop.visibleWindows(), [], "a failed sign-in must not show the window");
});

test("a refusal whose body holds NUL and escape bytes shows text with none of them", async () => {
  const { session, backend } = run;
  backend.answer("/api/v1/auth/login", {
    status: 401,
    type: "text/plain",
    body: Buffer.from("no\0\0 entry\x1b[2J\x1b]0;owned\x07\r\nbye\r", "latin1"),
  });
  try {
    await signInHidden(session, { email: demo.email, password: "whatever" });
    const shown = await until(
      () =>
        session.driver.executeScript(
          `const text = document.querySelector(".error-box")?.textContent ?? "";
           return text.includes("bye") && text;`,
        ),
      20000,
      "the refusal was not shown",
    );
    assert.equal(
      shown,
      "Login failed (401): no\uFFFD\uFFFD entry\uFFFD[2J\uFFFD]0;owned\uFFFD\nbye\uFFFD",
    );
    assert.doesNotMatch(shown, /[\0-\x08\x0b-\x1f\x7f]/);
  } finally {
    backend.passThrough();
  }
});

test("the demo account signs in to its home screen, and the window shows and takes the focus", async () => {
  const { session, desktop, backend } = run;
  backend.clear();
  await signInHidden(session, demo);
  await session.element(".sidebar");

  // show_window comes after the refused store attempt, so the window may show a moment later.
  const [shown, ...more] = await until(
    async () => {
      const now = await desktop.visibleWindows();
      return now.length > 0 && now;
    },
    30000,
    "the window never showed after the sign-in",
  );
  assert.deepEqual(more, []);
  assert.equal(await desktop.focusedWindow(), shown);

  await session.waitForText(".stat-tile .stat-value", "7");
  assert.deepEqual(await session.texts(".stat-tile .stat-value"), ["7", "1", "Off"]);
  assert.equal(await session.text(".status-title"), "At Risk");
  assert.deepEqual(await session.texts(".alert-row .alert-message"), [
    "Ransomware behaviour blocked: mass file encryption",
    "Trojan.GenericKD quarantined",
    "Outbound connection to a known command server blocked",
    "Potentially unwanted program detected",
    "Macro in document disabled",
  ]);
  assert.deepEqual(await session.texts(".alert-row .alert-time"), [
    "4m ago",
    "52m ago",
    "3h ago",
    "1d ago",
    "3d ago",
  ]);
  assert.equal(await session.text(".sidebar-email"), demo.email);
  assert.equal(await session.text(".sidebar .badge"), "pro");

  assert.deepEqual(backend.lines(), [
    "POST /api/v1/auth/login",
    "GET /api/v1/agent/stats",
    "GET /api/v1/agent/alerts?limit=5",
  ]);
  const [login, ...rest] = backend.received;
  assert.equal(login.authorization, null, "the sign-in sends no credential");
  for (const request of rest) assert.match(request.authorization, /^Bearer demo\.[0-9a-f]{48}$/);

  assert.deepEqual(await session.screenshot("home"), { width: 960, height: 640 });
});
