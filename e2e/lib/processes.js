// Child processes of the suite: each in a process group of its own, so that ending one also
// ends whatever it started (WebKitWebDriver starts the program, the program its web
// processes). Every group still running when the test process exits is killed.
import { spawn } from "node:child_process";
import { closeSync, openSync, readdirSync, readFileSync } from "node:fs";

const running = new Set();

function killAll() {
  for (const child of running) killGroup(child, "SIGKILL");
}
process.on("exit", killAll);
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  process.once(signal, () => {
    killAll();
    process.exit(128 + (signal === "SIGHUP" ? 1 : signal === "SIGINT" ? 2 : 15));
  });
}

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // Already gone.
  }
}

// Starts a program with its output appended to logFile (or dropped); with pipeOutput its
// standard output is a pipe (child.stdout) instead, with pipeInput its standard input
// (child.stdin). The returned child has `exited`, a promise of { code, signal }.
export function start(
  command,
  args,
  { env, logFile, cwd, pipeOutput = false, pipeInput = false, extraFds = [] } = {},
) {
  const out = logFile ? openSync(logFile, "a") : "ignore";
  const child = spawn(command, args, {
    env,
    cwd,
    detached: true,
    stdio: [pipeInput ? "pipe" : "ignore", pipeOutput ? "pipe" : out, out, ...extraFds],
  });
  if (logFile) closeSync(out);
  running.add(child);
  child.exited = new Promise((resolve, reject) => {
    child.once("error", (error) => {
      running.delete(child);
      reject(error);
    });
    child.once("exit", (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    });
  });
  child.exited.catch(() => {});
  return child;
}

// Resolves with how the child ended, or with null when it is still running after ms.
export async function waitForExit(child, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  try {
    return await Promise.race([child.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Ends the child's whole group: SIGTERM, then SIGKILL after a grace period.
export async function stop(child, graceMs = 5000) {
  if (!running.has(child)) return;
  killGroup(child, "SIGTERM");
  if ((await waitForExit(child, graceMs)) === null) {
    killGroup(child, "SIGKILL");
    await child.exited;
  }
  // The group may hold processes that outlived its leader.
  killGroup(child, "SIGKILL");
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check (sync or async) until it returns a truthy value, which is returned; throws
// with the message after ms.
export async function until(check, ms, message) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`${message} (waited ${ms} ms)${last ? `: ${last.message ?? last}` : ""}`);
    }
    await sleep(50);
  }
}

// The processes whose parent is pid and for which matches(their pid) holds.
export function childProcesses(pid, matches) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && matches(entry)) found.push(Number(entry));
    } catch {
      // The process went while it was looked at.
    }
  }
  return found;
}

// pid and every process below it, parents before children.
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; ++i) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return tree;
}

// The process's name as the kernel keeps it (at most 15 characters), or null once it is gone.
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
}

// The names of the process's threads, one entry a thread.
export function threadNames(pid) {
  const names = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      names.push(readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim());
    } catch {
      // The thread ended meanwhile.
    }
  }
  return names;
}
