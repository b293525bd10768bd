// The program's own dialog for the page's prompt(), driven as a user drives it: found on the
// display by its title, typed into and answered with the keyboard through xdotool. WebDriver's
// alert commands do not see it: it is a window of the program, not of WebKit.
import { until } from "./processes.js";

export class PromptDialog {
  constructor(desktop, window) {
    this.desktop = desktop;
    this.window = window;
  }

  // The shown dialog titled exactly "Halvoren"; besides: the windows of that title shown
  // before it came (the main window, which bears the same title).
  static async waitFor(desktop, { besides = [], ms = 30000 } = {}) {
    const window = await until(
      async () => {
        const shown = await desktop.visibleWindows("^Halvoren$");
        return shown.find((w) => !besides.includes(w));
      },
      ms,
      "the prompt dialog did not appear",
    );
    return new PromptDialog(desktop, window);
  }

  async title() {
    return this.desktop.xdotool("getwindowname", String(this.window));
  }

  async focus() {
    await this.desktop.xdotool("windowfocus", "--sync", String(this.window));
  }

  // Keys go to the window with the input focus; there is no window manager to give it.
  async type(text) {
    await this.focus();
    await this.desktop.xdotool("type", "--delay", "10", text);
  }

  async key(...keys) {
    await this.focus();
    await this.desktop.xdotool("key", ...keys);
  }

  async gone(ms = 10000) {
    await until(
      async () => !(await this.desktop.visibleWindows("^Halvoren$")).includes(this.window),
      ms,
      "the prompt dialog stayed open",
    );
  }
}

// Wraps the page's prompt() so that a test can read the message it asked with; the call
// still goes to the program's dialog.
export async function recordPrompts(session) {
  await session.driver.executeScript(`
    if (!window.__prompts) {
      window.__prompts = [];
      const original = window.prompt.bind(window);
      window.prompt = (message, ...rest) => { window.__prompts.push(message); return original(message, ...rest); };
    }
    window.__prompts.length = 0;`);
}

export async function recordedPrompts(session) {
  return session.driver.executeScript("return window.__prompts || [];");
}
