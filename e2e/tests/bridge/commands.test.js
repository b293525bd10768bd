// The program's commands through the real bridge while nobody is signed in: argument errors
// come before the command runs, and the commands that need no sign-in answer.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startRun, stopRun } from "../../lib/suite.js";

let run;
before(async () => {
  run = await startRun("bridge_commands", { backend: false });
  await run.session.waitForBridge();
});
after(async () => stopRun(run));

const invalidArgs = (key, command) => `invalid args \`${key}\` for command \`${command}\`: `;
const missing = (key, command) =>
  `${invalidArgs(key, command)}command ${command} missing required key ${key}`;
const NONE = Symbol("no arguments");

test("argument errors are refused before the command runs", async () => {
  // [command, arguments, the whole rejection, or only its start (followed by a cause)]
  const cases = [
    // Missing keys name the first argument that cannot be read.
    ["login", {}, { whole: missing("email", "login") }],
    ["login", NONE, { whole: missing("email", "login") }],
    ["login", { email: "a@b.test" }, { whole: missing("password", "login") }],
    ["login", { email: 5, password: "pw" }, { start: invalidArgs("email", "login") }],
    [
      "login",
      { email: null, password: "pw" },
      { start: `${invalidArgs("email", "login")}invalid type: null` },
    ],
    // The limit is read before the sign-in is looked at.
    ["get_alerts", { limit: 2147483648 }, { start: invalidArgs("limit", "get_alerts") }],
    ["get_alerts", { limit: 5.5 }, { start: invalidArgs("limit", "get_alerts") }],
    ["get_alerts", { limit: "5" }, { start: invalidArgs("limit", "get_alerts") }],
    ["get_alerts", { limit: -2147483649 }, { start: invalidArgs("limit", "get_alerts") }],
    ["get_alerts", {}, { whole: missing("limit", "get_alerts") }],
    ["connect_vpn", {}, { whole: missing("deviceId", "connect_vpn") }],
    ["connect_vpn", { deviceid: 3 }, { start: invalidArgs("deviceId", "connect_vpn") }],
    // Something other than an object of named arguments.
    ["scan_file", "/tmp/eicar.com", { whole: missing("path", "scan_file") }],
    [
      "scan_file",
      [47, 116, 109, 112],
      {
        whole: `${invalidArgs("path", "scan_file")}command scan_file expected a value for key path but the IPC call used a bytes payload`,
      },
    ],
    [
      "update_tray_status",
      { protected: "true" },
      { start: invalidArgs("protected", "update_tray_status") },
    ],
    [
      "update_tray_status",
      { protected: 1 },
      { start: invalidArgs("protected", "update_tray_status") },
    ],
    ["update_tray_status", {}, { whole: missing("protected", "update_tray_status") }],
  ];
  for (const [name, args, rejection] of cases) {
    const label = `${name} ${args === NONE ? "(no args)" : JSON.stringify(args)}`;
    const outcome =
      args === NONE ? await run.session.invokeBare(name) : await run.session.invoke(name, args);
    assert.equal(outcome.ok, false, label);
    assert.equal(typeof outcome.value, "string", `${label}: ${JSON.stringify(outcome.value)}`);
    if (rejection.whole) {
      assert.equal(outcome.value, rejection.whole, label);
    } else {
      assert.ok(outcome.value.startsWith(rejection.start), `${label}: ${outcome.value}`);
      assert.ok(outcome.value.length > rejection.start.length, `${label}: the cause is missing`);
    }
  }
});

test("commands that need the sign-in say Not authenticated", async () => {
  // The same commands with well-formed arguments get past the reader and stop at the
  // sign-in, also with extra keys and values at the edges of the range.
  const cases = [
    ["get_alerts", { limit: 0 }],
    ["get_alerts", { limit: -1 }],
    ["get_alerts", { limit: 2147483647 }],
    ["get_alerts", { limit: -2147483648, extra: true }],
    ["connect_vpn", { deviceId: 7 }],
    ["get_vpn_keys", {}],
    ["get_subscription", { ignored: 1 }],
    ["get_threat_stats", {}],
  ];
  for (const [name, args] of cases) {
    assert.deepEqual(
      await run.session.invoke(name, args),
      { ok: false, value: "Not authenticated" },
      `${name} ${JSON.stringify(args)}`,
    );
  }
  // Signing out while signed out is no error.
  assert.deepEqual(await run.session.invoke("logout", { extra: "ignored" }), {
    ok: true,
    value: null,
  });
});

// The tray icon's tooltip as the session bus reports it, in GVariant's printed form (which
// holds the title as it is).
async function trayTooltip() {
  const item = await run.tray.waitForItem(run.session.pid);
  return run.tray.property(item, "ToolTip");
}

test("window and VPN status commands answer while signed out", async () => {
  const { session, desktop } = run;
  await desktop.windowBecomes(false); // the window starts hidden
  const steps = [
    ["hide_window", {}, false], // hiding a hidden window
    ["show_window", {}, true],
    ["show_window", { app: "ignored" }, true], // showing a shown one
    ["hide_window", { app: 1 }, false],
    ["show_window", {}, true],
    ["hide_window", {}, false],
  ];
  for (const [name, args, visibleAfter] of steps) {
    assert.deepEqual(
      await session.invoke(name, args),
      { ok: true, value: null },
      `${name} ${JSON.stringify(args)}`,
    );
    await desktop.windowBecomes(visibleAfter);
  }

  // The tooltip follows each accepted call, and a refused one leaves it as it was.
  const traySteps = [
    [{ protected: false }, true, "Halvoren — At Risk"],
    [{ protected: "true" }, false, "Halvoren — At Risk"],
    [{ protected: 1 }, false, "Halvoren — At Risk"],
    [{ protected: true }, true, "Halvoren — Protected"],
    [{ protected: true }, true, "Halvoren — Protected"],
    [{}, false, "Halvoren — Protected"],
  ];
  for (const [args, accepted, tooltipAfter] of traySteps) {
    const outcome = await session.invoke("update_tray_status", args);
    assert.equal(outcome.ok, accepted, `${JSON.stringify(args)}: ${JSON.stringify(outcome.value)}`);
    if (accepted) assert.equal(outcome.value, null);
    const tooltip = await trayTooltip();
    assert.ok(tooltip.includes(`'${tooltipAfter}'`), `${JSON.stringify(args)}: ${tooltip}`);
  }

  for (const args of [{}, { server: "x" }]) {
    assert.deepEqual(await session.invoke("get_vpn_status", args), {
      ok: true,
      value: { connected: false, server: null },
    });
  }
});
