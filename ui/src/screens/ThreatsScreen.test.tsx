import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { installBridge } from "../test/bridge-mock";
import type { Alert } from "../types";
import { ThreatsScreen } from "./ThreatsScreen";

const alert = (id: number, severity: string, extra: Partial<Alert> = {}): Alert => ({
  id,
  severity,
  message: `alert ${id}`,
  file_path: null,
  created_at: "",
  ...extra,
});

const alerts = [
  alert(1, "critical", { file_path: "/home/ana/very/long/path/evil.bin" }),
  alert(2, "Critical"),
  alert(3, "medium"),
  alert(4, "critical"),
  alert(5, "low"),
];

const messages = () =>
  screen.queryAllByRole("listitem").map((r) => within(r).getByText(/^alert/).textContent);
const chip = (name: string) => screen.getByRole("button", { name });

describe("ThreatsScreen", () => {
  it("loads 50 alerts, shows Loading… meanwhile and the count whatever the filter", async () => {
    const bridge = installBridge();
    const held = bridge.hold("get_alerts");
    render(<ThreatsScreen />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    expect(bridge.calls[0]).toMatchObject({ name: "get_alerts", args: { limit: 50 } });
    held[0].resolve(alerts);

    await waitFor(() =>
      expect(messages()).toEqual(["alert 1", "alert 2", "alert 3", "alert 4", "alert 5"]),
    );
    expect(screen.queryByText("Loading…")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("5 total");
    expect(chip("All").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(chip("Critical"));
    // Exact case: "Critical" is not critical.
    expect(messages()).toEqual(["alert 1", "alert 4"]);
    expect(chip("Critical").className).toBe("chip chosen");
    fireEvent.click(chip("Medium"));
    expect(messages()).toEqual(["alert 3"]);
    expect(screen.getByText("5 total")).toBeTruthy();
  });

  it("shows the file path whole as its tooltip", async () => {
    installBridge().reply("get_alerts", alerts);
    render(<ThreatsScreen />);
    const path = await screen.findByText("/home/ana/very/long/path/evil.bin");
    expect(path.title).toBe("/home/ana/very/long/path/evil.bin");
    expect(path.className).toContain("mono");
  });

  it("under a chip with no match names the chip's id", async () => {
    installBridge().reply("get_alerts", [alert(1, "critical"), alert(2, "High")]);
    render(<ThreatsScreen />);
    await screen.findByText("2 total");
    fireEvent.click(chip("High"));
    expect(messages()).toEqual([]);
    expect(screen.getByText("No threats detected")).toBeTruthy();
    expect(screen.getByText("No high severity threats found.")).toBeTruthy();
    fireEvent.click(chip("All"));
    expect(messages()).toEqual(["alert 1", "alert 2"]);
  });

  it("with no alerts says the system is clean", async () => {
    installBridge().reply("get_alerts", []);
    render(<ThreatsScreen />);
    expect(await screen.findByText("Your system is clean.")).toBeTruthy();
    expect(screen.getByText("No threats detected")).toBeTruthy();
    expect(screen.getByText("0 total")).toBeTruthy();
  });

  it("after a failed load shows the error and no empty-list texts under any chip", async () => {
    installBridge().fail("get_alerts", "Failed to fetch alerts (500)");
    render(<ThreatsScreen />);
    const box = await screen.findByRole("alert");
    expect(box.textContent).toBe("Failed to fetch alerts (500)");
    expect(screen.queryByText("Loading…")).toBeNull();
    for (const name of ["All", "High"]) {
      fireEvent.click(chip(name));
      expect(screen.queryByText("No threats detected")).toBeNull();
      expect(screen.queryByText("Your system is clean.")).toBeNull();
      expect(screen.queryByText(/severity threats found/)).toBeNull();
    }
  });
});
