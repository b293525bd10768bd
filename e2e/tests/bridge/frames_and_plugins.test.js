// The bridge as the page sees it: frames get none of it, every load gets a working one, and
// the plugins' page scripts turn into refused operations.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startRun, stopRun } from "../../lib/suite.js";

let run;
before(async () => {
  run = await startRun("frames_and_plugins", { backend: false });
  await run.session.waitForBridge();
});
after(async () => stopRun(run));

// Runs an asynchronous script body that ends by calling done(value).
const inPage = (body) =>
  run.session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];\n${body}`);

// What a page without the bridge's key gets when it posts on the channel itself.
const postWithGuessedKey = `
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.halvoren;
  if (!channel) { report("no channel"); }
  else channel.postMessage(JSON.stringify({ key: "guessed", cmd: "login", args: {} }))
      .then(answer => report(answer), error => report("error " + error));
`;

test("frames and calls without the key run nothing", async () => {
  // The top frame of the program's own page, posting past the bridge with a key of its own.
  assert.equal(
    await inPage(`const report = done;\n${postWithGuessedKey}`),
    '0"Command login not allowed by ACL"',
  );

  // A frame of the page's own origin gets no bridge of its own, and no key.
  const sameOrigin = await inPage(`
    const frame = document.createElement("iframe");
    window.addEventListener("message", event => done(event.data), { once: true });
    frame.srcdoc = '<script>const report = v => parent.postMessage(String(typeof window.__HALVOREN__) + " " + v, "*");' +
        ${JSON.stringify(postWithGuessedKey)} + "<" + "/script>";
    document.body.appendChild(frame);`);
  assert.equal(sameOrigin, 'undefined 0"Command login not allowed by ACL"');

  // A frame sent to another origin is not let go there: it keeps its first, empty document,
  // which has no bridge and no key either.
  const dataFrame = await inPage(`
    const frame = document.createElement("iframe");
    frame.src = "data:text/html,<p>elsewhere</p>";
    document.body.appendChild(frame);
    setTimeout(() => {
      const inner = frame.contentWindow;
      const report = v => done(inner.location.href + " " + typeof inner.__HALVOREN__ + " " + v);
      inner.Function("report", ${JSON.stringify(postWithGuessedKey)})(report);
    }, 1000);`);
  assert.equal(dataFrame, 'about:blank undefined 0"Command login not allowed by ACL"');
});

test("every load gets a working bridge", async () => {
  const notFound = { ok: false, value: "Command no_such_command not found" };
  assert.deepEqual(await run.session.invokeBare("no_such_command"), notFound);
  await run.session.driver.navigate().refresh();
  await run.session.waitForBridge();
  assert.deepEqual(await run.session.invokeBare("no_such_command"), notFound);
});

test("plugin scripts turn into refused operations", async () => {
  // A link that opens a new browsing context: the click is cancelled, nothing opens.
  const click = await inPage(`
    const link = document.createElement("a");
    link.href = "https://example.com/";
    link.target = "_blank";
    link.textContent = "out";
    document.body.appendChild(link);
    let cancelled = null;
    document.addEventListener("click", event => { cancelled = event.defaultPrevented; });
    link.click();
    window.open("https://example.com/", "_blank");
    // The view asks the program about both before the page's next command reaches it.
    const settle = () => done({ cancelled, url: location.href });
    window.__HALVOREN__.invoke("get_vpn_status").then(settle, settle);`);
  assert.deepEqual(click, { cancelled: true, url: "halvoren://localhost/index.html" });
  assert.equal((await run.session.driver.getAllWindowHandles()).length, 1);

  // The page's Notification interface is the plugin's, and the plugin grants nothing.
  const notification = await inPage(
    `Notification.requestPermission().then(v => done("granted " + v), e => done(e));`,
  );
  assert.equal(notification, "Command plugin:notification|request_permission not allowed by ACL");

  // Arguments that are raw bytes reach the handler as such; it knows no such command.
  assert.equal(
    (await run.session.invoke("no_such_command", [1, 2, 3])).value,
    "Command no_such_command not found",
  );
});
