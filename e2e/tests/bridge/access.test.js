// What the page may reach through the bridge: the program's own commands from its own page
// with the key of the current load, and nothing else.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { By } from "../../lib/driver.js";
import { openedLinks, registerLinkRecorder } from "../../lib/links.js";
import { until } from "../../lib/processes.js";
import { startRun, stopRun } from "../../lib/suite.js";

let run;
before(async () => {
  run = await startRun("bridge_access", { backend: false, prepareHome: registerLinkRecorder });
  await run.session.waitForBridge();
});
after(async () => stopRun(run));

// Posts a message text straight to the shell's channel, past the page's invoke function;
// the shell's raw answer ("1" or "0" and JSON), or the channel's own failure.
function postRaw(text) {
  return run.session.driver.executeAsyncScript(
    `const done = arguments[1];
     const channel = window.webkit && window.webkit.messageHandlers &&
         window.webkit.messageHandlers.halvoren;
     if (!channel) { done({ channel: false }); return; }
     channel.postMessage(arguments[0]).then(
         (answer) => done({ channel: true, answer }),
         (e) => done({ channel: true, failed: String(e) }));`,
    text,
  );
}

// The message the page's invoke function sends for this call, with the key of the current
// load in it, caught on its way through JSON.stringify.
async function captureMessage(name) {
  const caught = await run.session.driver.executeAsyncScript(
    `const done = arguments[1];
     const original = JSON.stringify;
     let seen = null;
     JSON.stringify = function (value) {
       const text = original.apply(JSON, arguments);
       if (value && typeof value.key === "string") seen = text;
       return text;
     };
     const settle = (ok) => { JSON.stringify = original; done({ ok, seen }); };
     window.__HALVOREN__.invoke(arguments[0], {}).then(() => settle(true), () => settle(false));`,
    name,
  );
  assert.equal(typeof caught.seen, "string", `no message seen: ${JSON.stringify(caught)}`);
  const message = JSON.parse(caught.seen);
  assert.equal(typeof message.key, "string", `odd message: ${caught.seen}`);
  return message;
}

// A command from the page, answered: everything the page sent before it has been handled.
async function handledSoFar() {
  assert.equal((await run.session.invoke("get_vpn_status")).ok, true);
}

async function expectHiddenAfterRefusal(posted) {
  assert.equal(posted.channel, true, JSON.stringify(posted));
  assert.equal(posted.answer, '0"Command show_window not allowed by ACL"');
  // The shell handles the page's messages one after another: once a later command is
  // answered, show_window would have run.
  await handledSoFar();
  await run.desktop.windowBecomes(false);
}

test("the program reports itself to the automation session", async () => {
  const capabilities = await run.session.driver.getCapabilities();
  assert.equal(capabilities.get("browserName"), "Halvoren");
  // The program hands WebKit 0.1.0; WebKit leaves a zero micro version out when it reports.
  assert.equal(capabilities.get("browserVersion"), "0.1");
  assert.equal(await run.session.driver.getCurrentUrl(), "halvoren://localhost/index.html");
  assert.equal((await run.session.driver.getAllWindowHandles()).length, 1);
  await run.desktop.windowBecomes(false); // the window starts hidden
});

test("plugin operations are refused by the ACL and do nothing", async () => {
  const cases = [
    ["plugin:opener|open_url", { url: "https://example.test/opened" }],
    ["plugin:opener|open_path", { path: "/etc/hostname" }],
    ["plugin:notification|notify", { options: { title: "Hello", body: "x" } }],
    ["plugin:notification|request_permission", {}],
    ["plugin:store|load", { path: "settings.json" }],
    ["plugin:store|set", { rid: 1, key: "a", value: "b" }],
    ["plugin:store|save", { rid: 1 }],
  ];
  for (const [name, args] of cases) {
    assert.deepEqual(await run.session.invoke(name, args), {
      ok: false,
      value: `Command ${name} not allowed by ACL`,
    });
  }
  // The page's own Notification stands in for the plugin and gets the same refusal.
  const asked = await run.session.driver.executeAsyncScript(
    `const done = arguments[0];
     Notification.requestPermission().then((p) => done({ granted: p }), (e) => done({ refused: e }));`,
  );
  assert.deepEqual(asked, {
    refused: "Command plugin:notification|request_permission not allowed by ACL",
  });

  // Nothing was opened, and no store file was written anywhere under the home folder.
  await handledSoFar();
  assert.equal(existsSync(openedLinks(run.desktop.home)), false);
  const written = readdirSync(run.desktop.home, { recursive: true }).filter((p) =>
    p.endsWith("settings.json"),
  );
  assert.deepEqual(written, []);
});

test("unknown names are not found, with the name unchanged", async () => {
  const names = [
    "Login",
    "LOGIN",
    "login ",
    " login",
    "get_vpn_key",
    "get_vpn_statuss",
    "get_vpn_keys\n",
    "",
    "Show_Window",
    "hide_window\u00a0",
    "__proto__",
    "plugin",
    "plugins:store|load",
  ];
  for (const name of names) {
    assert.deepEqual(
      await run.session.invoke(name, {}),
      { ok: false, value: `Command ${name} not found` },
      `[${name}]`,
    );
  }
  // None of them ran show_window's look-alike.
  await run.desktop.windowBecomes(false);
});

test("stale and forged keys are refused and run nothing", async () => {
  const message = await captureMessage("get_vpn_status");
  const oldKey = message.key;
  assert.ok(oldKey.length >= 32, "the key should be hard to guess");

  // The road itself works: the same message, posted straight, is answered while the key is
  // the current one.
  const direct = await postRaw(JSON.stringify(message));
  assert.equal(direct.answer, '1{"connected":false,"server":null}', JSON.stringify(direct));

  const show = { key: oldKey, cmd: "show_window", args: {} };
  await expectHiddenAfterRefusal(
    await postRaw(JSON.stringify({ ...show, key: "0".repeat(oldKey.length) })),
  );

  const { key, ...keyless } = show;
  const noKey = await postRaw(JSON.stringify(keyless));
  assert.equal(noKey.answer?.slice(0, 1), "0", JSON.stringify(noKey));
  await run.desktop.windowBecomes(false);

  // A new load brings a new key: the old one opens nothing any more.
  await run.session.driver.navigate().refresh();
  await run.session.waitForBridge();
  await expectHiddenAfterRefusal(await postRaw(JSON.stringify(show)));

  // The new load's own calls work.
  assert.equal((await run.session.invoke("get_vpn_status")).ok, true);
});

test("links that ask for a new browsing context do nothing", async () => {
  const { session, desktop } = run;
  // A link is clicked in the shown window, as a user would.
  assert.deepEqual(await session.invoke("show_window"), { ok: true, value: null });
  await desktop.windowBecomes(true);
  try {
    const before = await session.driver.getAllWindowHandles();
    assert.equal(before.length, 1);

    for (const target of ["_blank", "other"]) {
      await session.driver.executeScript(
        `document.getElementById("halvoren-test-link")?.remove();
         const a = document.createElement("a");
         a.id = "halvoren-test-link"; a.href = "https://example.test/" + arguments[0];
         a.target = arguments[0]; a.textContent = "Open the site";
         a.style = "position:fixed;left:10px;top:10px;z-index:99999;padding:10px;background:#fff";
         a.addEventListener("click", (e) => {
           (window.__seenClicks = window.__seenClicks || []).push(e.defaultPrevented); });
         document.body.appendChild(a);`,
        target,
      );
      await session.driver.findElement(By.css("#halvoren-test-link")).click();
    }
    // The view asks the program about each new browsing context before the page's next
    // message reaches it.
    await handledSoFar();

    // Both clicks reached their link, and the page's link handler cancelled each.
    assert.deepEqual(await session.driver.executeScript("return window.__seenClicks || [];"), [
      true,
      true,
    ]);
    assert.deepEqual(await session.driver.getAllWindowHandles(), before, "no new window or page");
    assert.equal(
      await session.driver.getCurrentUrl(),
      "halvoren://localhost/index.html",
      "the page did not navigate either",
    );
    assert.equal(
      existsSync(openedLinks(desktop.home)),
      false,
      "nothing was handed to the desktop to open",
    );

    // The recorder does notice when something does open a link on this desktop.
    await desktop.run("gio", "open", "https://example.test/control");
    await until(
      () => existsSync(openedLinks(desktop.home)),
      10000,
      "the link recorder saw nothing",
    );
  } finally {
    await session.invoke("hide_window");
  }
});
