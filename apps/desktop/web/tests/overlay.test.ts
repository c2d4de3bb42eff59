import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { startPage } from "../src/start";
import { barHeight, nextLevels, timerText } from "../src/overlay";
import { SUBSCRIBE, defaultSettings, emit, fail, installFakeNative, json } from "./fake-native";

let app: ReturnType<typeof startPage> | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = "";
  delete window.webkit;
  vi.restoreAllMocks();
});

async function mountOverlay(answers = {}) {
  vi.spyOn(console, "info").mockImplementation(() => {});
  const native = installFakeNative(
    { get_settings: json(defaultSettings()), ...SUBSCRIBE, overlay_reset: json(null), "plugin:window|start_dragging": json(null), ...answers },
    "overlay",
  );
  document.body.innerHTML = '<div id="app"></div>';
  app = startPage("#app");
  await flushPromises();
  return native;
}

async function show(state: Record<string, unknown>) {
  emit("overlay", state);
  await flushPromises();
}
const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const heights = () =>
  [...document.querySelectorAll<HTMLElement>('[data-testid="level-bar"]')].map((b) => parseFloat(b.style.height));

describe("overlay helpers", () => {
  it.each([
    [999, "0:00"],
    [59999, "0:59"],
    [60000, "1:00"],
    [754000, "12:34"],
    [7200000, "120:00"],
  ])("timer %d ms reads %s", (ms, text) => expect(timerText(ms)).toBe(text));

  it.each([
    [0, 3],
    [null, 3],
    [0.01, 6.6],
    [0.04, 10.2],
    [0.2, 18],
    [1, 18],
  ])("level %s gives a %s px bar", (level, px) => expect(barHeight(level)).toBeCloseTo(px, 5));

  it("history shifts on listening, holds on working and resets otherwise", () => {
    let h = new Array(10).fill(0);
    h = nextLevels(h, { state: "listening", level: 0.5 });
    h = nextLevels(h, { state: "working" });
    expect(h.at(-1)).toBe(0.5);
    h = nextLevels(h, { state: "listening", level: null });
    expect(h.slice(-2)).toEqual([0.5, 0]);
    h = nextLevels(h, { state: "inserted" });
    expect(h).toEqual(new Array(10).fill(0));
  });
});

describe("Overlay view", () => {
  it("logs every overlay event and draws nothing while hidden", async () => {
    await mountOverlay();
    const info = vi.mocked(console.info);
    await show({ state: "hidden" });
    expect(info).toHaveBeenCalledWith('event overlay: {"state":"hidden"}');
    expect(q("pill")).toBeNull();
  });

  it("draws the listening pill with the newest level at the right, continuing through working", async () => {
    await mountOverlay();
    await show({ state: "inserted", words: 2, enter: false, corrected: true, reason: null });
    await show({ state: "listening", elapsedMs: 754000, level: 1, enter: true, flipped: false });
    expect(heights()).toEqual([3, 3, 3, 3, 3, 3, 3, 3, 3, 18]);
    expect(q("timer")!.textContent).toBe("12:34");
    expect(q("enter-icon")!.getAttribute("aria-label")).toBe("Enter after");
    await show({ state: "working" });
    await show({ state: "listening", elapsedMs: 1000, level: 0, enter: false, flipped: true });
    expect(heights().slice(-2)).toEqual([18, 3]);
    expect(q("enter-icon")!.getAttribute("aria-label")).toBe("No Enter, this time");
    expect(q("enter-icon")!.className).toContain("bg-acc-bright");
  });

  it.each([
    [{ corrected: false, reason: null, words: 1, enter: false }, "Inserted", "1 word", false],
    [{ corrected: true, reason: null, words: 0, enter: true }, "Inserted", "0 words", true],
    [{ corrected: false, reason: "failed", words: 5, enter: true }, "Inserted without correction", null, true],
    [{ corrected: false, reason: "slow", words: 5, enter: false }, "Uncorrected: AI too slow", null, false],
  ])("inserted %j", async (fields, text, words, enterSent) => {
    await mountOverlay();
    await show({ state: "inserted", ...fields });
    expect(q("pill")!.textContent).toContain(text);
    expect(q("words")?.textContent ?? null).toBe(words);
    expect(q("enter-sent") !== null).toBe(enterSent);
  });

  it.each([
    ["noMicrophone", "No microphone found"],
    ["paste", "Could not paste here. The text is in the tray menu"],
    ["load the speech model: bad file", "load the speech model: bad file"],
  ])("failed %s shows its text with the warning border", async (code, text) => {
    await mountOverlay();
    await show({ state: "failed", code });
    expect(q("message")!.textContent).toBe(text);
    expect(q("pill")!.className).toContain("border-rec");
  });

  it("follows uiLanguage from the settings and from changes, but not an empty one", async () => {
    await mountOverlay({ get_settings: json(defaultSettings({ uiLanguage: "nl" })) });
    await show({ state: "working" });
    expect(q("pill")!.textContent).toContain("Even uitschrijven");
    emit("settings-changed", defaultSettings({ uiLanguage: "en" }));
    await flushPromises();
    expect(q("pill")!.textContent).toContain("Writing it down");
    emit("settings-changed", defaultSettings({ uiLanguage: "" }));
    await flushPromises();
    expect(q("pill")!.textContent).toContain("Writing it down");
  });

  it("a press moves the window and the second press of a double click resets it", async () => {
    const native = await mountOverlay();
    await show({ state: "working" });
    const pill = q("pill")!;
    pill.dispatchEvent(new MouseEvent("mousedown", { button: 2, bubbles: true, detail: 1 }));
    pill.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true, detail: 1 }));
    pill.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true, detail: 2 }));
    await flushPromises();
    const cmds = native.calls.map((c) => c.cmd).filter((c) => c !== "plugin:event|listen" && c !== "get_settings");
    expect(cmds).toEqual(["plugin:window|start_dragging", "overlay_reset"]);
  });

  it("never listens when the settings cannot be read", async () => {
    const native = await mountOverlay({ get_settings: fail("settings: gone") });
    expect(native.calls.map((c) => c.cmd)).toEqual(["get_settings"]);
  });
});
