// The program under WebKitWebDriver, driven with selenium-webdriver: the driver runs on a
// free port of its own, with the desktop's environment, which the program inherits.
import { mkdirSync, readlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { paths } from "./paths.js";
import webdriver from "selenium-webdriver";
import { childProcesses, start, stop, until } from "./processes.js";

export const { Builder, By, Key, until: ready } = webdriver;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function driverReady(port) {
  const reply = await fetch(`http://127.0.0.1:${port}/status`);
  return (await reply.json()).value?.ready === true;
}

const invokeScript = `
  const done = arguments[arguments.length - 1];
  const call = arguments.length > 2 ? window.__HALVOREN__.invoke(arguments[0], arguments[1])
                                    : window.__HALVOREN__.invoke(arguments[0]);
  call.then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`;

export class Session {
  // Starts the driver and a session on the program copy, which starts the program.
  // program: anything with the path of a program file as `binary`; args: what the program
  // is started with besides --automation.
  static async start(desktop, program, { logName = "driver.log", args = [] } = {}) {
    const session = new Session();
    session.desktop = desktop;
    session.program = program;
    for (let attempt = 0; ; ++attempt) {
      const port = await freePort();
      session.driverProcess = start(paths.driver, [`--port=${port}`, "--host=127.0.0.1"], {
        env: desktop.environment(),
        logFile: desktop.log(logName),
      });
      try {
        await until(() => driverReady(port), 30000, "WebKitWebDriver did not come up");
        session.port = port;
        break;
      } catch (failure) {
        await stop(session.driverProcess);
        if (attempt === 2) throw failure; // a port taken in between, tried again
      }
    }
    session.requestedAt = performance.now();
    session.driver = await new Builder()
      .usingServer(`http://127.0.0.1:${session.port}`)
      .withCapabilities({
        browserName: "Halvoren",
        "webkitgtk:browserOptions": { binary: program.binary, args: ["--automation", ...args] },
        timeouts: { script: 60000, pageLoad: 60000, implicit: 0 },
      })
      .build();
    session.pid = await until(
      () =>
        childProcesses(
          session.driverProcess.pid,
          (p) => readlinkSync(`/proc/${p}/exe`) === program.binary,
        )[0],
      30000,
      "the program is not a child of the driver",
    );
    return session;
  }

  // Waits for the element and returns it.
  async element(css, ms = 20000) {
    return this.driver.wait(ready.elementLocated(By.css(css)), ms, `no element ${css}`);
  }

  // The texts of every element that matches, as the page holds them (textContent: no CSS
  // letter case applied).
  async texts(css) {
    return this.driver.executeScript(
      "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent)",
      css,
    );
  }

  async text(css) {
    const [first] = await this.texts(css);
    return first ?? null;
  }

  // Waits until the first element that matches holds exactly text.
  async waitForText(css, text, ms = 20000) {
    await until(
      async () => (await this.text(css)) === text,
      ms,
      `${css} never read "${text}"`,
    ).catch(async (failure) => {
      failure.message += `; it reads ${JSON.stringify(await this.text(css))}`;
      throw failure;
    });
  }

  // Chooses the entry of the sidebar with this label.
  async openScreen(label) {
    const entry = await this.driver.findElement(
      By.xpath(
        `//nav//button[contains(@class, "sidebar-entry") and normalize-space() = "${label}"]`,
      ),
    );
    await entry.click();
  }

  // Types into a field of the hidden window. WebKit delivers no key events to a window that
  // is not mapped, so the page gets what typing would give it: the value and an input event.
  async fillHidden(css, value) {
    await this.driver.executeScript(
      `const field = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, arguments[1]);
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
      css,
      value,
    );
  }

  // Submits the form as its button would, with the form's own validation.
  async submitHidden(css = "form") {
    await this.driver.executeScript("document.querySelector(arguments[0]).requestSubmit()", css);
  }

  // Every text that the element showed from now on, recorded by the page itself: a command
  // blocks the program's main thread, and with it the driver, for as long as it runs, so a
  // short-lived state is seen only from inside the page.
  async recordTexts(css) {
    await this.driver.executeScript(
      `const target = document.querySelector(arguments[0]);
       // A busy button keeps its focus: it is marked aria-disabled rather than disabled.
       const state = () => target.disabled || target.getAttribute("aria-disabled") === "true" ? " [disabled]" : "";
       const seen = (window.__seenTexts = [target.textContent + state()]);
       new MutationObserver(() => {
         const now = target.textContent + state();
         if (seen[seen.length - 1] !== now) seen.push(now);
       }).observe(target, { subtree: true, childList: true, characterData: true, attributes: true });`,
      css,
    );
  }

  async recordedTexts() {
    return this.driver.executeScript("return window.__seenTexts");
  }

  // Saves the viewport under the build folder and returns its size in pixels. The driver
  // hands out the frame last presented, which can be one behind the page, so the picture
  // is taken again until two in a row agree.
  async screenshot(name) {
    const png = await this.screenshotPng(name);
    return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
  }

  // The same, returning the PNG file's bytes.
  async screenshotPng(name) {
    mkdirSync(paths.screenshots, { recursive: true });
    let last = await this.picture();
    for (let attempt = 0; attempt < 10; ++attempt) {
      const next = await this.picture();
      if (next === last) break;
      last = next;
    }
    const png = Buffer.from(last, "base64");
    writeFileSync(join(paths.screenshots, `${name}.png`), png);
    return png;
  }

  // One picture of the viewport from the driver, as base64 PNG. The driver waits for the
  // page's next frame before it takes it, and a page drawn without compositing draws no
  // frame while nothing on it changes: so until the picture comes, the page repaints, frame
  // after frame, an outline nobody sees on an element of its own outside the body.
  async picture() {
    await this.driver.executeScript(
      `if (!document.getElementById("e2e-repaint")) {
         const spot = document.createElement("div");
         spot.id = "e2e-repaint";
         spot.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; " +
           "pointer-events: none; outline: 1px solid transparent";
         document.documentElement.append(spot);
         const step = () => {
           if (!spot.isConnected) return;
           spot.style.outlineWidth = spot.style.outlineWidth === "1px" ? "2px" : "1px";
           requestAnimationFrame(step);
         };
         requestAnimationFrame(step);
       }`,
    );
    try {
      return await this.driver.takeScreenshot();
    } finally {
      await this.driver.executeScript('document.getElementById("e2e-repaint")?.remove()');
    }
  }

  // Sets the shown window's inner size, as dragging its border would, and waits until the
  // page has that size.
  async resize(width, height) {
    const [window] = await this.desktop.visibleWindows();
    await this.desktop.xdotool("windowsize", String(window), String(width), String(height));
    await until(
      async () => {
        const [w, h] = await this.driver.executeScript("return [innerWidth, innerHeight]");
        return w === width && h === height;
      },
      20000,
      `the page never became ${width} x ${height}`,
    );
  }

  // Until the program's own page has loaded and its invoke function is there.
  async waitForBridge(ms = 60000) {
    await until(
      () =>
        this.driver.executeScript(
          `return location.href === "halvoren://localhost/index.html" &&
             document.readyState === "complete" &&
             typeof (window.__HALVOREN__ || {}).invoke === "function";`,
        ),
      ms,
      "the page's bridge did not appear",
    );
  }

  // Calls a command of the bridge from the page, as the front-end does: { ok, value }.
  async invoke(name, args = {}) {
    return this.driver.executeAsyncScript(invokeScript, name, args);
  }

  // The same call with no arguments at all, not even undefined.
  async invokeBare(name) {
    return this.driver.executeAsyncScript(invokeScript, name);
  }

  async stop() {
    try {
      await this.driver?.quit();
    } catch {
      // The program may have ended already.
    }
    await stop(this.driverProcess);
    // The program should have gone with the session; never leave it behind.
    try {
      process.kill(this.pid, "SIGKILL");
    } catch {
      // Gone.
    }
  }
}
