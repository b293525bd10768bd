// Every screen in the smallest window the program allows (800 x 560) and in its default one
// (960 x 640): every text whole, nothing out of reach. Screenshots of each screen at the
// smallest size land with the others, named <screen>-800x560.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { until } from "../lib/processes.js";
import { demo, shownWindow, signInHidden, startRun, stopRun } from "../lib/suite.js";

const sizes = [
  [800, 560],
  [960, 640],
];

let run;
before(async () => {
  run = await startRun("window_sizes");
  await signInHidden(run.session, demo);
  await shownWindow(run.desktop);
  await run.session.waitForText(".stat-tile .stat-value", "7");
});
after(async () => stopRun(run));

// Elements that hold text of their own and whose text does not fit their box, as
// "class: text". Left out: fields of back-end data that are one line cut with an ellipsis
// by design, since no width holds a text of any length (the threats screen shows each
// alert's message whole), and what only a screen reader reads.
const cutByDesign = [".recent .alert-message", ".alert-path", ".sidebar-email", ".visually-hidden"];
async function overflowingTexts() {
  return run.session.driver.executeScript(
    `return Array.from(document.querySelectorAll("body *"))
       .filter((e) => Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim()))
       .filter((e) => getComputedStyle(e).display !== "inline" && !arguments[0].some((s) => e.matches(s)))
       .filter((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight)
       .map((e) => e.className + ": " + e.textContent)`,
    cutByDesign,
  );
}

async function checkFits(name, width) {
  assert.deepEqual(await overflowingTexts(), [], `${name} at ${width}`);
  if (width === 800) await run.session.screenshot(`${name}-800x560`);
}

async function homeLoaded() {
  await until(
    async () => (await run.session.text(".stat-tile .stat-value")) !== "—",
    20000,
    "home never loaded",
  );
}

test("every screen shows every text whole", async (t) => {
  const { session, backend } = run;
  for (const [width, height] of sizes) {
    await t.test(`${width} x ${height}`, async () => {
      await session.resize(width, height);

      await session.openScreen("VPN");
      await session.element(".server");
      await checkFits("vpn", width);
      await (await session.element(".vpn-button")).click();
      await session.waitForText(".vpn-title", "Connected");
      await checkFits("vpn-connected", width);
      await (await session.element(".vpn-button")).click();
      await session.waitForText(".vpn-title", "Disconnected");

      await session.openScreen("Threats");
      await session.element(".threat-list");
      await checkFits("threats", width);

      await session.openScreen("Settings");
      await (await session.element(".check-button")).click();
      await session.waitForText(".update-message", "You're on the latest version (0.1.0).");
      await checkFits("settings", width);

      await session.openScreen("Home");
      await homeLoaded();
      await checkFits("home", width);

      await session.openScreen("Settings");
      await backend.goOffline();
      try {
        await session.openScreen("Home");
        await session.element(".error-box");
        await checkFits("home-offline", width);
      } finally {
        await backend.goOnline();
      }
    });
  }
});

// What a proxy in front of the back-end may send while it is down: the whole page ends up in
// the sign-in's error text.
const maintenancePage =
  "<!DOCTYPE html><html><head><title>503 Service Unavailable</title></head><body>" +
  "<h1>Service Unavailable</h1>" +
  (
    "<p>The server is temporarily unable to service your request due to maintenance downtime " +
    "or capacity problems. Please try again later.</p>"
  ).repeat(4) +
  "<hr><address>gateway at localhost port 18443</address></body></html>";

test("the sign-in screen keeps its logo and its footer in reach with a long error", async (t) => {
  const { session, backend } = run;
  await (await session.element(".sidebar-signout")).click();
  await (await session.element("#login-email")).sendKeys(demo.email);
  await (await session.element("#login-password")).sendKeys("whatever");
  backend.answer("/api/v1/auth/login", { status: 503, body: maintenancePage });
  try {
    for (const [width, height] of sizes) {
      await t.test(`${width} x ${height}`, async () => {
        await session.resize(width, height);
        if (width === 800) await session.screenshot("sign-in-800x560");
        await (await session.element(".login-button")).click();
        await session.waitForText(".error-box", `Login failed (503): ${maintenancePage}`);
        assert.deepEqual(await overflowingTexts(), []);

        // Scrolled to either end, the column's first and last parts lie inside the view.
        const edges = (to) =>
          session.driver.executeScript(
            `const column = document.querySelector(".login");
             column.scrollTop = arguments[0] === "top" ? 0 : column.scrollHeight;
             return [document.querySelector(".logo-tile").getBoundingClientRect().top,
                     document.querySelector(".login-footer").getBoundingClientRect().bottom,
                     innerHeight];`,
            to,
          );
        const [logoTop] = await edges("top");
        assert.ok(logoTop >= 0, `the logo starts at ${logoTop}`);
        const [, footerBottom, viewHeight] = await edges("bottom");
        assert.ok(
          footerBottom <= viewHeight,
          `the footer ends at ${footerBottom} of ${viewHeight}`,
        );
        await edges("top");
        if (width === 800) await session.screenshot("sign-in-error-800x560");
      });
    }
  } finally {
    backend.passThrough();
  }
});
