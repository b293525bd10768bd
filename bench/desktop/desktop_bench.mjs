// The desktop benchmarks: Halvoren against the bare GTK + WebKitGTK program, in one run on
// one desktop of their own (Xvfb and a private session bus, as the end-to-end suite uses).
//   1. cold start to the sign-in screen, median of --runs starts of each, interleaved
//   2. PSS of the program and its web processes after --idle seconds on the sign-in screen
//   3. the bridge's round trip: --rounds sessions of --calls sequential calls of
//      get_vpn_status (the bare program echoes), timed in the page
// Usage: node bench/desktop/desktop_bench.mjs --build DIR [--runs 10] [--idle 60] [--calls 1000]
//        [--rounds 5]
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { Desktop } from "../../e2e/lib/desktop.js";
import { Session } from "../../e2e/lib/driver.js";
import { processName, processTree, sleep, start, stop, until } from "../../e2e/lib/processes.js";

const { values: options } = parseArgs({
  options: {
    build: { type: "string", default: "build/bench" },
    runs: { type: "string", default: "10" },
    idle: { type: "string", default: "60" },
    calls: { type: "string", default: "1000" },
    rounds: { type: "string", default: "5" },
  },
});
const build = resolve(options.build);
const programs = {
  halvoren: { binary: join(build, "app/halvoren") },
  bare: { binary: join(build, "bench/halvoren_bare_webview") },
};

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {
  const sorted = [...xs].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
}
const ms = (x) => `${x.toFixed(1)} ms`;

// Resolves once the sign-in form is in the page and laid out.
const signInLaidOut = `
  const done = arguments[arguments.length - 1];
  const check = () => {
    const field = document.querySelector("#login-email");
    if (field && field.getBoundingClientRect().width > 0) done(performance.now());
    else setTimeout(check, 2);
  };
  check();`;

// From the start of the process to the page's load finished, which both programs report on
// their standard output in the same words at the same moment. The window is hidden, as
// Halvoren starts, so there is no painted frame to wait for; by then the page's script has
// run and rendered (the sign-in form follows one bridge round trip later in both).
async function coldStart(desktop, program) {
  const t0 = performance.now();
  const child = start(program.binary, [], { env: desktop.environment(), pipeOutput: true });
  try {
    await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("page loaded: ")) resolve();
      });
      child.once("exit", () => reject(new Error(`${program.binary} ended before its page loaded`)));
    });
    return performance.now() - t0;
  } finally {
    await stop(child);
  }
}

// PSS, and the pages that no other process maps.
function memoryKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
  return { pss: field("Pss"), private: field("Private_Clean") + field("Private_Dirty") };
}

// Both programs run side by side and are measured at the same instant: PSS splits every
// shared page among the processes that map it, so a program measured alone would look
// bigger or smaller with whatever else maps WebKit's libraries at that moment (a test run
// beside the benchmark). Side by side, the WebKit pages that both map weigh the same in both.
async function memoryAfterIdle(desktop, seconds) {
  // Started as a user starts them, without automation.
  const children = {};
  for (const [name, program] of Object.entries(programs)) {
    children[name] = start(program.binary, [], { env: desktop.environment(), logFile: desktop.log(`${name}.log`) });
  }
  try {
    for (const child of Object.values(children)) {
      await until(() => processTree(child.pid).length >= 3, 60000, "the web processes did not start");
    }
    await sleep(seconds * 1000);
    const measured = {};
    for (const [name, child] of Object.entries(children)) {
      const parts = processTree(child.pid).map((pid) => ({ name: processName(pid), ...memoryKiB(pid) }));
      const sum = (key) => parts.reduce((total, p) => total + p[key], 0);
      measured[name] = { parts, pss: sum("pss"), private: sum("private") };
    }
    return measured;
  } finally {
    for (const child of Object.values(children)) await stop(child);
  }
}

const batch = 20;

async function roundTrips(desktop, program, calls) {
  const session = await Session.start(desktop, program, { logName: "bench-driver.log" });
  try {
    await session.driver.executeAsyncScript(signInLaidOut);
    await session.driver.manage().setTimeouts({ script: 600000 });
    return await session.driver.executeAsyncScript(
      `const [calls, done] = arguments;
       (async () => {
         for (let i = 0; i < 50; ++i) await window.__HALVOREN__.invoke("get_vpn_status", {});
         // The page's clock ticks in whole milliseconds, so calls are timed in runs of
         // ${batch}: each run's time over ${batch} is one sample, good to 1/${batch} of a tick.
         const times = [];
         for (let i = 0; i < calls; i += ${batch}) {
           const t0 = performance.now();
           for (let j = 0; j < ${batch}; ++j) await window.__HALVOREN__.invoke("get_vpn_status", {});
           times.push((performance.now() - t0) / ${batch});
         }
         done(times);
       })().catch((e) => done(String(e)));`,
      calls,
    );
  } finally {
    await session.stop();
  }
}

// A notification area on the desktop, so that Halvoren's window starts hidden as the bare
// program's does.
const desktop = await Desktop.start({ trayWatcher: join(build, "devtools/halvoren-tray-watcher") });
try {
  const runs = Number(options.runs);
  console.log(
    `# Desktop benchmarks (${runs} cold starts each, ${options.idle} s idle, ` +
      `${options.rounds} x ${options.calls} calls)`,
  );

  const starts = { halvoren: [], bare: [] };
  await coldStart(desktop, programs.bare);  // warms the file cache for both
  await coldStart(desktop, programs.halvoren);
  for (let i = 0; i < runs; ++i) {
    for (const name of i % 2 ? ["bare", "halvoren"] : ["halvoren", "bare"]) {
      starts[name].push(await coldStart(desktop, programs[name]));
    }
  }
  const startRatio = median(starts.halvoren) / median(starts.bare);
  console.log("\n## 1. Cold start to the sign-in screen (process start to its page loaded)");
  for (const name of ["halvoren", "bare"]) {
    console.log(
      `${name.padEnd(9)} median ${ms(median(starts[name]))}  (min ${ms(Math.min(...starts[name]))}, ` +
        `max ${ms(Math.max(...starts[name]))})`,
    );
  }
  console.log(`ratio     ${startRatio.toFixed(2)}  (goal <= 1.2)`);

  console.log("\n## 3. Bridge round trip of get_vpn_status (bare: echo)");
  // Rounds of --calls calls on a fresh session each, the two programs taking turns, pooled:
  // one round alone moves with whatever else the machine does during its half second.
  const samples = { halvoren: [], bare: [] };
  for (let round = 0; round < Number(options.rounds); ++round) {
    for (const name of round % 2 ? ["bare", "halvoren"] : ["halvoren", "bare"]) {
      const times = await roundTrips(desktop, programs[name], Number(options.calls));
      if (!Array.isArray(times)) throw new Error(`${name}: ${times}`);
      samples[name].push(...times);
    }
  }
  const trips = {};
  for (const name of ["halvoren", "bare"]) {
    const times = samples[name];
    const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
    trips[name] = { p50: quantile(times, 0.5), p99: quantile(times, 0.99), mean };
    console.log(
      `${name.padEnd(9)} p50 ${trips[name].p50.toFixed(3)} ms  p99 ${trips[name].p99.toFixed(3)} ms  ` +
        `mean ${mean.toFixed(3)} ms  (${options.rounds} x ${options.calls} calls, timed in runs of ${batch})`,
    );
  }
  console.log(
    `ratio     p50 ${(trips.halvoren.p50 / trips.bare.p50).toFixed(2)} (goal <= 1.5); ` +
      `Halvoren p99 ${trips.halvoren.p99.toFixed(3)} ms (goal <= 2 ms)`,
  );

  console.log(`\n## 2. Memory after ${options.idle} s idle on the sign-in screen, both side by side`);
  const memory = await memoryAfterIdle(desktop, Number(options.idle));
  const mib = (kib) => (kib / 1024).toFixed(1);
  for (const name of ["halvoren", "bare"]) {
    const parts = memory[name].parts.map((p) => `${p.name} ${mib(p.pss)}`).join(", ");
    console.log(
      `${name.padEnd(9)} PSS ${mib(memory[name].pss)} MiB, private ${mib(memory[name].private)} MiB  (PSS: ${parts})`,
    );
  }
  const extra = (key) => ((memory.halvoren[key] - memory.bare[key]) / 1024).toFixed(1);
  console.log(`above the bare program: PSS ${extra("pss")} MiB, private ${extra("private")} MiB  (goal <= 30 MB)`);
} finally {
  await desktop.stop();
}
