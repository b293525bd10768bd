import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { installBridge, loginResult, signedInBridge, type MockBridge } from "../test/bridge-mock";
import { expectBusy, statusTexts } from "../test/busy";
import { RootView } from "./RootView";
import { siteBaseUrl, hostOf } from "../settings";

const site = hostOf(siteBaseUrl);

const ACL = (op: string) => `Command plugin:store|${op} not allowed by ACL`;

async function signIn(bridge: MockBridge, email = "ana@example.com", password = "hunter2") {
  render(<RootView />);
  fireEvent.input(await screen.findByLabelText("Email"), { target: { value: email } });
  fireEvent.input(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
  await screen.findByRole("heading", { name: "Dashboard" });
  await waitFor(() => expect(bridge.names()).toContain("show_window"));
}

describe("start", () => {
  it("shows Loading…, then the sign-in screen, having asked only the store", async () => {
    const warn = vi.spyOn(console, "warn");
    const error = vi.spyOn(console, "error");
    const bridge = installBridge();
    render(<RootView />);
    expect(document.body.textContent).toBe("Loading…");
    expect(await screen.findByText("Sign in to your account")).toBeTruthy();
    expect(bridge.calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "plugin:store|load", args: { path: "halvoren.dat" } },
    ]);
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it("focuses the e-mail field and lets the web view refuse empty or malformed input", async () => {
    installBridge();
    render(<RootView />);
    const email = (await screen.findByLabelText("Email")) as HTMLInputElement;
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(email));
    expect(email.type).toBe("email");
    expect(email.required && password.required).toBe(true);
    expect(password.type).toBe("password");
    email.value = "not-an-address";
    expect(email.checkValidity()).toBe(false);
    email.value = "ana@example.com";
    expect(email.checkValidity()).toBe(true);
  });

  it("links to the sign-up page in a new context without a referrer", async () => {
    installBridge();
    render(<RootView />);
    const link = (await screen.findByRole("link")) as HTMLAnchorElement;
    expect(link.textContent).toBe(`Sign up at ${site}`);
    expect(link.href).toBe(`${siteBaseUrl}/register`);
    expect(link.target).toBe("_blank");
    expect(link.rel).toBe("noreferrer");
    expect(link.parentElement!.textContent).toBe(`Don't have an account? Sign up at ${site}`);
  });
});

describe("sign-in", () => {
  it("shows home, tries the store, then shows the window", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    await signIn(bridge, "Ana@Example.COM", " pa ss ");

    const first = bridge.calls.slice(1, 4);
    expect(first.map((c) => c.name)).toEqual(["login", "plugin:store|load", "show_window"]);
    expect(first[0].args).toEqual({ email: "Ana@Example.COM", password: " pa ss " });
    // The home screen was already up when the window was asked to show.
    expect(first[2].page).toContain("Dashboard");
    expect(warn).toHaveBeenCalledWith("Failed to persist auth:", ACL("load"));
    expect(screen.getByTitle(loginResult.email).textContent).toBe(loginResult.email);
    expect(screen.getByText("pro").closest(".badge")).not.toBeNull();
    expect(bridge.calls.every((c) => !JSON.stringify(c.args).includes("tok-123"))).toBe(true);
  });

  it("goes on when show_window fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge().fail("show_window", "no window");
    await signIn(bridge);
    expect(screen.getByRole("heading", { name: "Dashboard" })).toBeTruthy();
  });

  it("shows the failure above the button, busy and focused while waiting, and keeps both fields", async () => {
    const bridge = installBridge();
    const held = bridge.hold("login");
    render(<RootView />);
    const email = (await screen.findByLabelText("Email")) as HTMLInputElement;
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    fireEvent.input(email, { target: { value: "ana@example.com" } });
    fireEvent.input(password, { target: { value: "wrong" } });
    const button = screen.getByRole("button", { name: "Sign in" });
    button.focus();
    fireEvent.click(button);

    const busy = await screen.findByRole("button", { name: "Signing in…" });
    expectBusy(busy);
    expect(statusTexts()).toContain("Signing in…");
    fireEvent.click(busy);
    fireEvent.submit(email.form!);
    held[0].reject('Login failed (401): {"detail":"Invalid credentials"}');

    const box = await screen.findByRole("alert");
    expect(box.textContent).toBe('Login failed (401): {"detail":"Invalid credentials"}');
    expect(box.nextElementSibling).toBe(screen.getByRole("button", { name: "Sign in" }));
    expect(document.activeElement).toBe(button);
    expect(email.value).toBe("ana@example.com");
    expect(password.value).toBe("wrong");
    expect(bridge.names()).toEqual(["plugin:store|load", "login"]);
    // Both fields point at the error that explains them.
    for (const field of [email, password]) {
      expect(field.getAttribute("aria-invalid")).toBe("true");
      expect(field.getAttribute("aria-describedby")).toBe(box.id);
    }
    expect(screen.getByRole("main")).toBeTruthy();
  });

  it("clears the previous error when submitted again", async () => {
    const bridge = installBridge().fail("login", "Network error: refused");
    render(<RootView />);
    fireEvent.input(await screen.findByLabelText("Email"), { target: { value: "a@b.co" } });
    fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("alert");
    const held = bridge.hold("login");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("button", { name: "Signing in…" });
    expect(screen.queryByRole("alert")).toBeNull();
    held[0].reject("again");
    expect((await screen.findByRole("alert")).textContent).toBe("again");
  });

  it("does nothing with an empty field", async () => {
    const bridge = installBridge();
    render(<RootView />);
    fireEvent.input(await screen.findByLabelText("Email"), {
      target: { value: "ana@example.com" },
    });
    fireEvent.submit(screen.getByLabelText("Email").closest("form")!);
    expect(bridge.names()).toEqual(["plugin:store|load"]);
  });
});

describe("sign-out", () => {
  it.each([
    ["the sidebar", () => {}],
    [
      "the settings screen",
      () => fireEvent.click(screen.getByRole("button", { name: "Settings" })),
    ],
  ])("from %s: logout, the store, then the sign-in screen", async (_, go) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    const held = bridge.hold("logout");
    await signIn(bridge);
    go();
    const buttons = screen.getAllByRole("button", { name: "Sign out" });
    fireEvent.click(buttons[buttons.length - 1]);

    await waitFor(() => expect(bridge.names()).toContain("logout"));
    // Until the sign-out ends the signed-in view stays.
    expect(screen.getByRole("navigation")).toBeTruthy();
    held[0].reject("Network error: gone");

    await screen.findByText("Sign in to your account");
    const tail = bridge.names().slice(bridge.names().indexOf("logout"));
    expect(tail).toEqual(["logout", "plugin:store|load"]);
    expect(warn).toHaveBeenCalledWith("Failed to clear store:", ACL("load"));
  });

  it("signing in again starts on a fresh home screen", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    await signIn(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Threats" }));
    await screen.findByText("0 total");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    fireEvent.input(await screen.findByLabelText("Email"), {
      target: { value: "ana@example.com" },
    });
    fireEvent.input(screen.getByLabelText("Password"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");
  });
});

describe("focus", () => {
  const heading = (name: string) => screen.getByRole("heading", { level: 1, name });

  it("moves to the heading of each new screen, and to the e-mail field after sign-out", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    await signIn(bridge);
    await waitFor(() => expect(document.activeElement).toBe(heading("Dashboard")));

    for (const [entry, name] of [
      ["VPN", "VPN"],
      ["Threats", "Threats"],
      ["Settings", "Settings"],
      ["Home", "Dashboard"],
    ]) {
      const button = screen.getByRole("button", { name: entry });
      button.focus();
      fireEvent.click(button);
      await waitFor(() => expect(document.activeElement).toBe(heading(name)));
      // The heading is a target for the focus, not a stop for Tab; its screen scrolls
      // under the keyboard.
      expect(heading(name).tabIndex).toBe(-1);
      expect(screen.getByRole("region", { name }).tabIndex).toBe(0);
    }

    fireEvent.click(screen.getByRole("button", { name: "View all" }));
    await waitFor(() => expect(document.activeElement).toBe(heading("Threats")));

    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Email")));
  });
});

describe("navigation", () => {
  it("shows each screen from the sidebar and loads only when a screen is shown anew", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    await signIn(bridge);
    await waitFor(() => expect(bridge.names()).toContain("get_vpn_status"));
    const before = bridge.calls.length;

    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls.length).toBe(before);

    fireEvent.click(screen.getByRole("button", { name: "VPN" }));
    expect(await screen.findByText("Available Servers")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(await screen.findByText("Manage your account and preferences")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    fireEvent.click(await screen.findByRole("button", { name: "View all" }));
    expect(await screen.findByRole("heading", { name: "Threats" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Threats" }).getAttribute("aria-current")).toBe(
      "page",
    );
  });

  it("drops the replies of a screen that was left", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = signedInBridge();
    const status = bridge.hold("get_vpn_status");
    await signIn(bridge);
    await waitFor(() => expect(status).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "VPN" }));
    await waitFor(() => expect(status).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    await waitFor(() => expect(status).toHaveLength(3));

    status[2].resolve({ connected: false, server: null });
    await waitFor(() => expect(screen.getByText("7").className).toBe("stat-value"));
    status[0].resolve({ connected: true, server: null });
    status[1].resolve({ connected: true, server: "US East — New York" });
    await new Promise((r) => setTimeout(r, 20));
    expect(
      screen.getByRole("switch", { name: "VPN Protection" }).getAttribute("aria-checked"),
    ).toBe("false");
    expect(screen.getByText("Not connected")).toBeTruthy();
  });
});
