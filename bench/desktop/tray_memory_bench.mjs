// The tray's life in memory: what Halvoren holds never shown, shown after every screen,
// hidden for minutes, and after many rounds of show, every screen, hide; and how long a show
// takes to paint. In the same run, on desktops of their own beside it: Halvoren drawing its
// page composited as WebKit does by default (--accelerated-compositing, what it shipped
// with before), and the bare GTK + WebKitGTK program with WebKit's default settings, shown
// on the sign-in screen, as the floor. All three are sampled at the same instants, since PSS
// splits every shared page among the processes that map it.
// Usage: node bench/desktop/tray_memory_bench.mjs --build DIR [--cycles 20] [--shows 10]
//        [--json FILE]
// The bench build calls the demo back-end on localhost:8443, which this starts.
import { readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { Desktop } from "../../e2e/lib/desktop.js";
import { Session } from "../../e2e/lib/driver.js";
import { processName, processTree, sleep, start, stop } from "../../e2e/lib/processes.js";

const { values: options } = parseArgs({
  options: {
    build: { type: "string", default: "build/bench" },
    cycles: { type: "string", default: "20" },
    shows: { type: "string", default: "10" },
    json: { type: "string" },
  },
});
const build = resolve(options.build);
const cycles = Number(options.cycles);
const shows = Number(options.shows);
const backendPort = 8443;
const demo = { email: "demo@halvoren.test", password: "halvoren-demo" };

const variants = {
  halvoren: { binary: join(build, "app/halvoren"), args: [] },
  composited: { binary: join(build, "app/halvoren"), args: ["--accelerated-compositing"] },
  bare: { binary: join(build, "bench/halvoren_bare_webview"), args: ["--show"] },
};
const programs = ["halvoren", "composited"];

const mib = (kib) => kib / 1024;
const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const middle = (sorted.length - 1) / 2;
  return (sorted[Math.floor(middle)] + sorted[Math.ceil(middle)]) / 2;
};

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

async function startBackend() {
  if (!(await portFree(backendPort))) throw new Error(`port ${backendPort} is taken: the bench build's back-end must listen there`);
  const child = start(
    join(build, "devtools/backend/halvoren-demo-backend"),
    ["--port", String(backendPort), "--cert", join(build, "devtools/localhost-cert.pem"), "--key", join(build, "devtools/localhost-key.pem")],
    { pipeOutput: true },
  );
  await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes(`localhost:${backendPort}`)) resolve();
    });
    child.once("exit", () => reject(new Error(`the demo back-end ended: ${text}`)));
  });
  return child;
}

// PSS (and the pages no other process maps) of the program and every process below it:
// its WebKit web and network processes.
function memory(pid) {
  const parts = processTree(pid).flatMap((p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
      return [{ name: processName(p), pss: field("Pss"), private: field("Private_Clean") + field("Private_Dirty") }];
    } catch {
      return [];  // gone meanwhile
    }
  });
  const sum = (key) => parts.reduce((total, part) => total + part[key], 0);
  return { pss: sum("pss"), private: sum("private"), parts };
}

const samples = [];
function sample(label, runs) {
  const row = { label };
  for (const [name, run] of Object.entries(runs)) row[name] = memory(run.session.pid);
  samples.push(row);
  const text = Object.keys(runs)
    .map((name) => `${name} ${mib(row[name].pss).toFixed(1)}`)
    .join("  ");
  console.log(`${label.padEnd(24)} PSS MiB: ${text}`);
  return row;
}

const signInLaidOut = `
  const done = arguments[arguments.length - 1];
  const check = () => {
    const field = document.querySelector("#login-email");
    if (field && field.getBoundingClientRect().width > 0) done();
    else setTimeout(check, 20);
  };
  check();`;

// From the page's call of show_window to the second animation frame after the page became
// visible, as the page sees it. Drawn without compositing, WebKit paints the page for the
// shown window before it tells the page, and the frames follow at their own pace; the time
// until the content is on the display comes from halvoren_window_painted.
const showPainted = `
  const done = arguments[arguments.length - 1];
  if (document.visibilityState !== "hidden") {
    done({ error: "the page is not hidden but " + document.visibilityState });
  } else {
    const t0 = performance.now();
    document.addEventListener("visibilitychange", () => {
      requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - t0 })));
    }, { once: true });
    window.__HALVOREN__.invoke("show_window").catch((e) => done({ error: String(e) }));
  }`;

async function waitForText(session, css, text) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const now = await session.driver.executeScript("return document.querySelector(arguments[0])?.textContent", css);
    if (now === text) return;
    await sleep(50);
  }
  throw new Error(`${css} never read ${text}`);
}

async function waitFor(session, css) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (await session.driver.executeScript("return document.querySelector(arguments[0]) !== null", css)) return;
    await sleep(50);
  }
  throw new Error(`no ${css}`);
}

// Every screen, as a user clicks through them, ending on the first.
async function everyScreen(session) {
  for (const [label, ready] of [
    ["VPN", ".server"],
    ["Threats", ".threat-list"],
    ["Settings", ".settings-row"],
    ["Home", null],
  ]) {
    await session.openScreen(label);
    if (ready) await waitFor(session, ready);
  }
  await waitForText(session, ".stat-tile .stat-value", "7");
}

async function shown(run, visible) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if ((await run.desktop.visibleWindows()).length > 0 === visible) return;
    await sleep(20);
  }
  throw new Error(`the window did not become ${visible ? "visible" : "hidden"}`);
}

// halvoren_window_painted on the window, once it has shown: painted() asks it to watch the
// next show and resolves with the milliseconds until the window's content was on the display.
function watchWindow(run, window) {
  const child = start(join(build, "bench/halvoren_window_painted"), [String(window)], {
    env: run.desktop.environment(),
    pipeOutput: true,
    pipeInput: true,
  });
  const waiting = [];
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n")) {
      const [ms] = text.slice(0, end).split(" ").map(Number);
      text = text.slice(end + 1);
      waiting.shift()?.(ms);
    }
  });
  return {
    child,
    painted() {
      const answer = new Promise((resolve) => waiting.push(resolve));
      child.stdin.write("show\n");
      return answer;
    },
  };
}

async function hide(run) {
  const answer = await run.session.invoke("hide_window");
  if (!answer.ok) throw new Error(`hide_window: ${JSON.stringify(answer.value)}`);
  await shown(run, false);
}

const backend = await startBackend();
const runs = {};
try {
  for (const [name, variant] of Object.entries(variants)) {
    const desktop = await Desktop.start({ trayWatcher: join(build, "devtools/halvoren-tray-watcher") });
    runs[name] = { desktop };
    runs[name].session = await Session.start(desktop, variant, { args: variant.args, logName: `${name}-driver.log` });
  }
  for (const run of Object.values(runs)) {
    await run.session.driver.executeAsyncScript(signInLaidOut);
  }
  console.log(`# The tray's life: ${cycles} cycles of show, every screen, hide; PSS of program + web + network processes`);
  console.log(`# halvoren: as shipped; composited: --accelerated-compositing; bare: the bare program, shown, the floor\n`);
  await sleep(10000);
  sample("never shown", runs);

  for (const name of programs) {
    const { session } = runs[name];
    await session.fillHidden("#login-email", demo.email);
    await session.fillHidden("#login-password", demo.password);
    await session.submitHidden("form.login-card");
    await shown(runs[name], true);
    const [window] = await runs[name].desktop.visibleWindows();
    runs[name].watch = watchWindow(runs[name], window);
    await waitForText(session, ".stat-tile .stat-value", "7");
    await everyScreen(session);
  }
  await sleep(2000);
  sample("shown, cycle 1", runs);
  for (const name of programs) await hide(runs[name]);
  let elapsed = 0;
  for (const seconds of [10, 60, 180]) {
    await sleep((seconds - elapsed) * 1000);
    elapsed = seconds;
    sample(`hidden ${seconds} s, cycle 1`, runs);
  }

  const painted = { halvoren: [], composited: [] };
  const displayed = { halvoren: [], composited: [] };
  for (let cycle = 2; cycle <= cycles; ++cycle) {
    for (const name of programs) {
      const { session, watch } = runs[name];
      const onDisplay = watch.painted();
      const answer = await session.driver.executeAsyncScript(showPainted);
      if (answer.error) throw new Error(`${name}: ${answer.error}`);
      painted[name].push(answer.ms);
      displayed[name].push(await onDisplay);
      await shown(runs[name], true);
      await everyScreen(session);
    }
    await sleep(2000);
    sample(`shown, cycle ${cycle}`, runs);
    for (const name of programs) await hide(runs[name]);
    if (cycle === cycles) await sleep(10000);
    else await sleep(2000);
    sample(`hidden ${cycle === cycles ? 10 : 2} s, cycle ${cycle}`, runs);
  }

  const summary = {};
  const bySample = (label, name) => mib(samples.find((s) => s.label === label)[name].pss);
  const shownPss = (name) => samples.filter((s) => s.label.startsWith("shown")).map((s) => mib(s[name].pss));
  const floor = Math.min(...samples.map((s) => mib(s.bare.pss)));
  console.log("\n## Summary (MiB, PSS)");
  for (const name of programs) {
    const hidden = [10, 60, 180].map((s) => bySample(`hidden ${s} s, cycle 1`, name));
    summary[name] = {
      neverShown: bySample("never shown", name),
      shown: { min: Math.min(...shownPss(name)), max: Math.max(...shownPss(name)) },
      hidden,
      hiddenAfterLastCycle: bySample(`hidden 10 s, cycle ${cycles}`, name),
      showPainted: { median: median(painted[name].slice(0, shows)), shows: painted[name].slice(0, shows) },
      showDisplayed: { median: median(displayed[name].slice(0, shows)), shows: displayed[name].slice(0, shows) },
    };
    const s = summary[name];
    console.log(
      `${name.padEnd(11)} never shown ${s.neverShown.toFixed(1)}; shown ${s.shown.min.toFixed(1)}–${s.shown.max.toFixed(1)}; ` +
        `hidden 10/60/180 s ${hidden.map((h) => h.toFixed(1)).join(" / ")}; after cycle ${cycles} hidden 10 s ` +
        `${s.hiddenAfterLastCycle.toFixed(1)} (growth ${(s.hiddenAfterLastCycle - hidden[0]).toFixed(1)}); ` +
        `show → painted median of ${shows}: on the display ${s.showDisplayed.median.toFixed(1)} ms ` +
        `(${s.showDisplayed.shows.map((t) => t.toFixed(0)).join(", ")}), the page's second frame ` +
        `${s.showPainted.median.toFixed(1)} ms (${s.showPainted.shows.map((t) => t.toFixed(0)).join(", ")})`,
    );
  }
  const bare = samples.map((s) => mib(s.bare.pss));
  summary.bare = { min: floor, max: Math.max(...bare) };
  console.log(`bare        shown, every sample ${floor.toFixed(1)}–${Math.max(...bare).toFixed(1)}`);
  const ours = summary.halvoren;
  const worstHidden = Math.max(...ours.hidden, ours.hiddenAfterLastCycle);
  console.log(
    `\nhalvoren's worst shown sample / the floor's smallest: ${(ours.shown.max / floor).toFixed(2)} (goal <= 0.8)` +
      `\nhalvoren's worst hidden / composited's best hidden: ${(worstHidden / Math.min(...summary.composited.hidden)).toFixed(2)} (goal <= 0.6 of before)` +
      `\ngrowth of the hidden figure over ${cycles} cycles: ${(ours.hiddenAfterLastCycle - ours.hidden[0]).toFixed(1)} MiB (goal <= 10 MB)`,
  );
  if (options.json) writeFileSync(options.json, JSON.stringify({ samples, summary }, null, 1));
} finally {
  for (const run of Object.values(runs)) {
    if (run.watch) await stop(run.watch.child);
    await run.session?.stop();
    await run.desktop.stop();
  }
  await stop(backend);
}
