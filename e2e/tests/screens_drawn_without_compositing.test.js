// The program draws its page without accelerated compositing, which halves its memory. Every
// screen must look as it does drawn the way WebKit draws by default, composited (here on
// Mesa's llvmpipe, GL in software, since Xvfb has no GPU). The reference is made in the same
// run: a second copy of the program, started with --accelerated-compositing (honoured only
// by builds that can be automated), on a desktop of its own beside the first, signed in to
// the same back-end and taken through the same steps. Fonts, libraries and the moment the
// back-end's data was read are then the same for both, and only the drawing differs. Each
// screen is compared at 800 x 560 and 1280 x 800; both pictures and, when they differ, a
// picture of the difference land in e2e-screenshots/ as drawn-<screen>-<size>[-composited].
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Key, Session } from "../lib/driver.js";
import { paths } from "../lib/paths.js";
import { compare, decodePng, pixel } from "../lib/pictures.js";
import { processName, processTree, threadNames, until } from "../lib/processes.js";
import { demo, shownWindow, signInHidden, startRun, stopRun } from "../lib/suite.js";

const sizes = [
  [800, 560],
  [1280, 800],
];

// How far a pixel may be off: each channel within 8 (of 255), or, on an edge, a blend of
// the same two colours with another coverage (see compare in lib/pictures.js). Text comes
// out the same either way, but rounded corners, the switches' knobs and the icons' strokes
// are anti-aliased by Skia on the CPU in one and by Skia on GL in the other, and their edge
// pixels differ by up to 84 levels.
const tolerance = 8;

let shipped;
let composited;
before(async () => {
  shipped = await startRun("screens_drawn_without_compositing");
  composited = await startRun("screens_drawn_without_compositing-composited", {
    backend: false,
    driver: false,
  });
  composited.session = await Session.start(composited.desktop, composited.program, {
    args: ["--accelerated-compositing"],
  });
  for (const run of [shipped, composited]) {
    await signInHidden(run.session, demo);
    await shownWindow(run.desktop);
    await homeLoaded(run.session);
  }
});
after(async () => {
  await stopRun(composited);
  await stopRun(shipped);
});

async function homeLoaded(session) {
  await session.waitForText(".stat-tile .stat-value", "7");
}

// Runs one step in both programs, the shipped one first.
async function inBoth(step) {
  for (const run of [shipped, composited]) await step(run.session);
}

// Until nothing moves on the page: no transition or animation is running (a hover colour
// fading in after a click, say), no field shows its caret, which blinks on a clock of its
// own, and one more frame has been drawn.
async function settled(session) {
  await session.driver.executeScript("document.activeElement?.blur()");
  await until(
    () =>
      session.driver.executeScript(
        "return document.getAnimations().every((a) => a.playState !== 'running')",
      ),
    20000,
    "the page never came to rest",
  );
  await session.driver.executeAsyncScript(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
}

async function looksTheSame(name) {
  const pictures = [];
  for (const [run, suffix] of [
    [shipped, ""],
    [composited, "-composited"],
  ]) {
    await settled(run.session);
    pictures.push(decodePng(await run.session.screenshotPng(`drawn-${name}${suffix}`)));
  }
  const result = compare(pictures[0], pictures[1], tolerance);
  console.log(
    `${name}: largest channel difference ${result.largest}, ${result.differing} pixels beyond anti-aliasing`,
  );
  if (result.differing > 0 && result.picture) {
    writeFileSync(join(paths.screenshots, `drawn-${name}-difference.png`), result.picture);
  }
  assert.ok(result.sameSize, `${name}: the pictures differ in size`);
  assert.equal(
    result.differing,
    0,
    `${name}: ${result.differing} pixels differ beyond anti-aliasing (the largest difference ${result.largest})`,
  );
  return result;
}

// The threads of the program's web process: WebKit's threaded compositor and Skia's GPU
// painters exist only while the page is drawn composited, and llvmpipe's workers only when
// that process draws with GL.
function drawingThreads(run) {
  const web = processTree(run.session.pid).filter((pid) => processName(pid) === "WebKitWebProces");
  assert.equal(web.length, 1, "one web process");
  return [
    ...new Set(
      threadNames(web[0])
        .filter((name) => /Compositor|SkiaGPU|llvmpipe/.test(name))
        .map((name) => name.replace(/-\d+$/, "")),
    ),
  ].sort();
}

test("the shipped program draws its page without compositing, the reference with it", () => {
  assert.deepEqual(drawingThreads(shipped), []);
  assert.deepEqual(drawingThreads(composited), ["SkiaGPUWorker", "eadedCompositor", "llvmpipe"]);
});

// Where a switch's knob begins, on the row through the switch's middle: the first pixel
// from its left that is (nearly) white.
function knobLeft(picture, box) {
  const y = Math.round(box.y + box.height / 2);
  for (let x = Math.ceil(box.x); x < box.x + box.width; ++x) {
    if (pixel(picture, x, y).every((c) => c > 230)) return x - box.x;
  }
  return null;
}

// Screenshots as fast as the driver gives them until done(picture) says the change is over,
// or 10 s; each picture passes through look(picture) first.
async function framesUntil(session, look, done) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const picture = decodePng(Buffer.from(await session.picture(), "base64"));
    look(picture);
    if (done(picture) || Date.now() > deadline) return;
  }
}

const between = (value, a, b) => value > Math.min(a, b) && value < Math.max(a, b);

test("switches slide and hover colours fade in, drawn frame by frame", async () => {
  const { session } = shipped;
  await session.openScreen("Home");
  await homeLoaded(session);
  // Slowed down from a fifth of a second to three seconds, so that the screenshots, a few a
  // second, see the frames in between.
  const slowDown = (css) =>
    session.driver.executeScript(
      `const e = document.querySelector(arguments[0]);
       for (const part of [e, ...e.querySelectorAll("*")]) part.style.transitionDuration = arguments[1];
       const box = e.getBoundingClientRect();
       return { x: box.x, y: box.y, width: box.width, height: box.height };`,
      css,
      "3s",
    );
  const switchCss = "[role=switch][aria-label='Malware Protection']";
  const box = await slowDown(switchCss);
  await settled(session);
  const first = decodePng(Buffer.from(await session.picture(), "base64"));
  // The track between the knob's two places, above it: accent red while the switch is on,
  // the line colour once it is off, and never under the knob.
  const track = (picture) => pixel(picture, Math.round(box.x + 22), Math.round(box.y + 1));
  const on = knobLeft(first, box);
  assert.ok(Math.abs(on - 23) <= 1, `the knob of a switch that is on starts at 23, not ${on}`);
  assert.deepEqual(track(first), [0xdc, 0x26, 0x26]);

  const knob = [];
  const colours = [];
  await (await session.element(switchCss)).click();
  await framesUntil(
    session,
    (picture) => {
      knob.push(knobLeft(picture, box));
      colours.push(track(picture));
    },
    (picture) =>
      on - knobLeft(picture, box) === 20 && track(picture).join() === [0x1e, 0x1e, 0x2e].join(),
  );
  assert.equal(on - knob.at(-1), 20, `the knob ends 20 pixels to the left: ${knob}`);
  const knobSteps = knob.filter((x) => between(x, on - 20, on));
  assert.ok(new Set(knobSteps).size >= 2, `the knob passes through the places in between: ${knob}`);
  const colourSteps = colours.filter(([r]) => between(r, 0x1e, 0xdc));
  assert.ok(
    colourSteps.length >= 2,
    `the track fades from red: ${colours.map((c) => c.join("/"))}`,
  );

  const entryCss = "nav .sidebar-entry:not(.active)";
  const entry = await slowDown(entryCss);
  const background = (picture) =>
    pixel(picture, Math.round(entry.x + entry.width - 6), Math.round(entry.y + entry.height / 2));
  const idle = background(decodePng(Buffer.from(await session.picture(), "base64")));
  const hovered = [0x1e, 0x1e, 0x2e];
  assert.notDeepEqual(idle, hovered);
  const seen = [];
  await session.driver
    .actions()
    .move({ origin: await session.element(entryCss) })
    .perform();
  await framesUntil(
    session,
    (picture) => seen.push(background(picture)),
    (picture) => background(picture).join() === hovered.join(),
  );
  assert.deepEqual(seen.at(-1), hovered, "the entry ends in the hover colour");
  const fading = seen.filter(
    ([r, g, b]) => between(b, idle[2], hovered[2]) || between(r, idle[0], hovered[0]),
  );
  assert.ok(fading.length >= 2, `the hover colour fades in: ${seen.map((c) => c.join("/"))}`);

  // Back as it was: the switch on, the pointer off the entry, the transitions at their pace.
  await session.driver
    .actions()
    .move({ origin: await session.element(".screen-heading") })
    .perform();
  await (await session.element(switchCss)).click();
  await session.driver.executeScript(
    `for (const css of arguments) for (const e of document.querySelectorAll(css + ", " + css + " *"))
       e.style.transitionDuration = "";`,
    switchCss,
    "nav .sidebar-entry",
  );
  await settled(session);
});

test("every screen looks the same drawn without compositing", async (t) => {
  const { backend } = shipped;
  for (const [width, height] of sizes) {
    const size = `${width}x${height}`;
    await t.test(`${width} x ${height}`, async () => {
      await inBoth((session) => session.resize(width, height));

      await inBoth(async (session) => {
        await session.openScreen("Home");
        await homeLoaded(session);
      });
      await looksTheSame(`home-${size}`);

      await inBoth(async (session) => {
        await session.openScreen("VPN");
        await session.element(".server");
      });
      await looksTheSame(`vpn-${size}`);
      await inBoth(async (session) => {
        await (await session.element(".vpn-button")).click();
        await session.waitForText(".vpn-title", "Connected");
      });
      await looksTheSame(`vpn-connected-${size}`);
      await inBoth(async (session) => {
        await (await session.element(".vpn-button")).click();
        await session.waitForText(".vpn-title", "Disconnected");
      });

      await inBoth(async (session) => {
        await session.openScreen("Threats");
        await session.element(".threat-list");
      });
      await looksTheSame(`threats-${size}`);

      await inBoth(async (session) => {
        await session.openScreen("Settings");
        await (await session.element(".check-button")).click();
        await session.waitForText(".update-message", "You're on the latest version (0.1.0).");
      });
      await looksTheSame(`settings-${size}`);

      await backend.goOffline();
      try {
        await inBoth(async (session) => {
          await session.openScreen("Home");
          await session.element(".error-box");
        });
        await looksTheSame(`home-offline-${size}`);
        await inBoth(async (session) => {
          await session.openScreen("Threats");
          await session.element(".error-box");
          await until(
            async () => (await session.texts(".threats-loading")).length === 0,
            20000,
            "the load never ended",
          );
        });
        await looksTheSame(`threats-offline-${size}`);
      } finally {
        await backend.goOnline();
      }
    });
  }
});

test("the sign-in screen looks the same drawn without compositing", async (t) => {
  const { backend } = shipped;
  await inBoth(async (session) => {
    await (await session.element(".sidebar-signout")).click();
    await session.element("#login-email");
  });
  for (const [width, height] of sizes) {
    await t.test(`${width} x ${height}`, async () => {
      await inBoth(async (session) => {
        await session.resize(width, height);
        await session.driver.executeScript("document.querySelector('.login').scrollTop = 0");
      });
      await looksTheSame(`sign-in-${width}x${height}`);
    });
  }
  await inBoth(async (session) => {
    await (await session.element("#login-email")).sendKeys(demo.email);
    await (await session.element("#login-password")).sendKeys("not the password");
  });
  backend.answer("/api/v1/auth/login", {
    status: 401,
    body: '{"detail":"Invalid email or password"}',
    type: "application/json",
  });
  try {
    await inBoth(async (session) => {
      await (await session.element("#login-password")).sendKeys(Key.ENTER);
      await session.element(".error-box");
    });
  } finally {
    backend.passThrough();
  }
  for (const [width, height] of sizes) {
    await t.test(`${width} x ${height}, refused`, async () => {
      await inBoth((session) => session.resize(width, height));
      await looksTheSame(`sign-in-error-${width}x${height}`);
    });
  }
});
