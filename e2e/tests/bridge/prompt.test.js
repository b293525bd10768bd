// The page's prompt() is answered by the program's own dialog, found and typed into on the
// display as a person would: it bears the window's title and the page's text, and the page
// gets what a prompt gives, the field's text on OK and null on Cancel.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { until } from "../../lib/processes.js";
import { PromptDialog } from "../../lib/prompt.js";
import { startRun, stopRun } from "../../lib/suite.js";

let run;
before(async () => {
  run = await startRun("prompt", { backend: false });
  await run.session.waitForBridge();
});
after(async () => stopRun(run));

// Asks from the page, which stands still until the dialog is answered; the shown dialog.
async function ask(defaultText) {
  await run.session.driver.executeScript(
    `window.__answer = undefined;
     setTimeout(() => { window.__answer = JSON.stringify(prompt("Your file?", arguments[0])); }, 0);`,
    defaultText,
  );
  return PromptDialog.waitFor(run.desktop, { ms: 20000 });
}

async function answer() {
  await until(
    () => run.session.driver.executeScript("return window.__answer !== undefined;"),
    20000,
    "the prompt was not answered",
  );
  return JSON.parse(await run.session.driver.executeScript("return window.__answer;"));
}

test("OK gives the field's text and Cancel gives null", async () => {
  const cases = [
    [
      "typed, then Enter",
      "",
      [
        ["type", "/tmp/a b.txt"],
        ["key", "Return"],
      ],
      "/tmp/a b.txt",
    ],
    ["the page's default, then Enter", "C:\\Users\\ana", [["key", "Return"]], "C:\\Users\\ana"],
    [
      "typed, then Cancel",
      "",
      [
        ["type", "/tmp/x"],
        ["key", "alt+c"],
      ],
      null,
    ],
    ["Escape", "x", [["key", "Escape"]], null],
  ];
  for (const [what, defaultText, keys, expected] of cases) {
    const dialog = await ask(defaultText);
    assert.equal(await dialog.title(), "Halvoren", what);
    for (const [how, input] of keys) await dialog[how](input);
    assert.deepEqual(await answer(), expected, what);
    await dialog.gone();
  }
});

test("Browse… opens the desktop's file chooser", async () => {
  const dialog = await ask("");
  await dialog.key("alt+b");
  const [chooser] = await until(
    async () => {
      const shown = await run.desktop.visibleWindows("^Choose a file$");
      return shown.length > 0 && shown;
    },
    20000,
    "no file chooser opened",
  );
  // Cancelling the chooser leaves the prompt open and its field as it was.
  await run.desktop.xdotool("windowfocus", "--sync", String(chooser));
  await run.desktop.xdotool("key", "Escape");
  await until(
    async () => (await run.desktop.visibleWindows("^Choose a file$")).length === 0,
    10000,
    "the chooser stayed open",
  );
  await dialog.key("Return");
  assert.equal(await answer(), "");
});
