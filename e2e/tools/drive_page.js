// The program's page driven from another test program, over standard input and output: starts
// a desktop of its own and a WebDriver session on the program named by the first argument,
// says "ready" once the page's bridge is there, then answers each line
// {"name": ..., "args": ...} with the outcome of that call from the page, {"ok", "value"},
// as one line. The end of its input ends the session and the desktop.
import { createInterface } from "node:readline";
import { Desktop } from "../lib/desktop.js";
import { Session } from "../lib/driver.js";

const [binary] = process.argv.slice(2);
const desktop = await Desktop.start();
let session;
try {
  session = await Session.start(desktop, { binary });
  await session.waitForBridge();
  process.stdout.write("ready\n");
  for await (const line of createInterface({ input: process.stdin })) {
    const { name, args } = JSON.parse(line);
    const outcome = await session
      .invoke(name, args)
      .catch((failure) => ({ failed: String(failure) }));
    process.stdout.write(`${JSON.stringify(outcome)}\n`);
  }
} catch (failure) {
  process.stdout.write(`${JSON.stringify({ failed: String(failure) })}\n`);
  process.exitCode = 1;
} finally {
  await session?.stop();
  await desktop.stop();
}
