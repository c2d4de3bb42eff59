import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createI18n } from "vue-i18n";
import HotkeyField from "../src/components/HotkeyField.vue";
import { MESSAGES } from "../src/messages";
import { NEVER_ANSWERED, NOTHING_LISTED, defaultSettings, deferred, fail, installFakeNative, json, type Answer } from "./fake-native";
import { byTestId, click, commands, mountPage, unmountPage } from "./page";

let wrapper: ReturnType<typeof mount> | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  delete window.webkit;
  vi.useRealTimers();
  vi.restoreAllMocks();
  save = succeed;
});

// What the host was handed, and its save: by default one that succeeds, so the field's value
// becomes the new text, as the settings view's does.
const succeed = (hotkey: string) => wrapper!.setProps({ value: hotkey });
let changes: string[] = [];
let save: (hotkey: string) => unknown = succeed;

function field(props: Record<string, unknown>, answers: Record<string, Answer> = {}) {
  const native = installFakeNative({
    pause_hotkeys: json(null),
    fn_key_taken: json(false),
    check_hotkey: (args) => {
      if (args.other && args.hotkey === args.other) throw new Error("clashes with the other dictation hotkey");
      return "null";
    },
    ...answers,
  });
  const i18n = createI18n({ legacy: false, locale: "en", fallbackLocale: "en", messages: MESSAGES });
  changes = [];
  const onChange = (hotkey: string) => {
    changes.push(hotkey);
    return save(hotkey);
  };
  wrapper = mount(HotkeyField, {
    props: { value: "Ctrl+Alt+Space", onChange, ...props },
    global: { plugins: [i18n] },
    attachTo: document.body,
  });
  return native;
}

const press = (code: string, mods: Partial<KeyboardEventInit> = {}, key = code) => {
  const event = new KeyboardEvent("keydown", { code, key, bubbles: true, cancelable: true, ...mods });
  window.dispatchEvent(event);
  return event;
};
const pauses = (native: { calls: { cmd: string; args: Record<string, unknown> }[] }) =>
  native.calls.filter((c) => c.cmd === "pause_hotkeys").map((c) => c.args.paused);
const checks = (native: { calls: { cmd: string; args: Record<string, unknown> }[] }) =>
  native.calls.filter((c) => c.cmd === "check_hotkey").map((c) => c.args);
async function startCapture() {
  await wrapper!.find("button:last-of-type").trigger("click");
  await flushPromises();
}
const shown = () => wrapper!.text();

describe("HotkeyField", () => {
  it("records a new combination after the pause and hands it over without resuming", async () => {
    const native = field({ other: "Ctrl+Alt+KeyH" });
    await startCapture();
    expect(shown()).toContain("Press the new keys");
    const bare = press("ControlLeft", { ctrlKey: true }, "Control");
    press("AltLeft", { ctrlKey: true, altKey: true }, "Alt");
    press("KeyA", {}, "a");
    expect(bare.defaultPrevented).toBe(true);
    expect(checks(native)).toEqual([]);
    press("KeyK", { ctrlKey: true, shiftKey: true }, "K");
    await flushPromises();
    expect(checks(native)).toEqual([{ hotkey: "Ctrl+Shift+KeyK", other: "Ctrl+Alt+KeyH" }]);
    expect(changes).toEqual(["Ctrl+Shift+KeyK"]);
    expect(pauses(native)).toEqual([true]);
    press("KeyJ", { ctrlKey: true });
    await flushPromises();
    expect(checks(native).length).toBe(1);
  });

  it("refuses a clash with the other key, keeps capturing, and a later good one clears the message", async () => {
    const native = field({ other: "Ctrl+Alt+KeyH" });
    await startCapture();
    press("KeyH", { ctrlKey: true, altKey: true });
    await flushPromises();
    expect(shown()).toContain("This combination cannot be used. Pick another one.");
    expect(shown()).toContain("Press the new keys");
    press("KeyJ", { ctrlKey: true, altKey: true });
    await flushPromises();
    expect(shown()).not.toContain("cannot be used");
    expect(changes).toEqual(["Ctrl+Alt+KeyJ"]);
    expect(checks(native).map((c) => c.other)).toEqual(["Ctrl+Alt+KeyH", "Ctrl+Alt+KeyH"]);
  });

  it("sends null as the other key for fields without one", async () => {
    const native = field({ value: "Ctrl+Alt+Enter" });
    await startCapture();
    press("KeyF", { ctrlKey: true });
    await flushPromises();
    expect(checks(native)).toEqual([{ hotkey: "Ctrl+KeyF", other: null }]);
  });

  it.each([
    ["Escape", () => press("Escape", { shiftKey: true }, "Escape")],
    ["window blur", () => window.dispatchEvent(new Event("blur"))],
    ["the combination already set", () => press("Space", { ctrlKey: true, altKey: true }, " ")],
  ])("%s cancels and resumes the hotkeys", async (_name, act) => {
    const native = field({});
    await startCapture();
    act();
    await flushPromises();
    expect(shown()).not.toContain("Press the new keys");
    expect(changes).toEqual([]);
    expect(pauses(native)).toEqual([true, false]);
  });

  it("Cancel and unmounting while capturing resume the hotkeys", async () => {
    const native = field({});
    await startCapture();
    await wrapper!.find("button:last-of-type").trigger("click");
    expect(pauses(native)).toEqual([true, false]);
    await startCapture();
    wrapper!.unmount();
    wrapper = null;
    expect(pauses(native)).toEqual([true, false, true, false]);
  });

  it("listens to no keys when the pause fails, and Cancel still resumes", async () => {
    const native = field({}, { pause_hotkeys: (args) => { if (args.paused) throw new Error("hotkey x: y"); return "null"; } });
    await startCapture();
    expect(shown()).toContain("Press the new keys");
    press("KeyK", { ctrlKey: true });
    await flushPromises();
    expect(checks(native)).toEqual([]);
    await wrapper!.find("button:last-of-type").trigger("click");
    expect(pauses(native)).toEqual([true, false]);
  });

  it("installs the key listener only after the pause is confirmed", async () => {
    const pause = deferred();
    const native = field({}, { pause_hotkeys: pause.answer });
    await startCapture();
    press("KeyK", { ctrlKey: true });
    await flushPromises();
    expect(checks(native)).toEqual([]);
    pause.resolve("null");
    await flushPromises();
    press("KeyK", { ctrlKey: true });
    await flushPromises();
    expect(checks(native).length).toBe(1);
  });

  it.each([
    [{ canClear: true, value: "Ctrl+Alt+Space" }, true],
    [{ canClear: true, value: "" }, false],
    [{ canClear: false, value: "Ctrl+Alt+Space" }, false],
  ])("Turn off with %j offered: %s", async (props, offered) => {
    const native = field(props);
    const turnOff = wrapper!.findAll("button").find((b) => b.text() === "Turn off");
    expect(!!turnOff).toBe(offered);
    if (turnOff) {
      await turnOff.trigger("click");
      expect(changes).toEqual([""]);
      expect(checks(native)).toEqual([]);
    }
  });

  it("shows Off and Set for an empty value, key caps and Change otherwise, and no Fn hint off macOS", async () => {
    field({ value: "", allowFn: true });
    expect(shown()).toContain("Off");
    expect(wrapper!.find("button:last-of-type").text()).toBe("Set");
    await startCapture();
    expect(shown()).not.toContain("Use fn alone");
    wrapper!.unmount();
    field({ value: "Super+Escape" });
    expect(wrapper!.findAll("kbd").map((k) => k.text())).toEqual(["Win", "Esc"]);
    expect(wrapper!.find("button:last-of-type").text()).toBe("Change");
  });

  it("warns about a taken Fn key only for an Fn value where Fn is allowed", async () => {
    const native = field({ value: "Fn", allowFn: true }, { fn_key_taken: json(true), open_permission: json(null) });
    await flushPromises();
    expect(shown()).toContain("emoji picker");
    await wrapper!.findAll("button").find((b) => b.text() === "Open Keyboard settings")!.trigger("click");
    expect(native.calls.find((c) => c.cmd === "open_permission")!.args).toEqual({ kind: "keyboard" });
    await wrapper!.setProps({ value: "Ctrl+Alt+Space" });
    await flushPromises();
    expect(shown()).not.toContain("emoji picker");
  });
});

describe("HotkeyField, whatever becomes of the save", () => {
  it.each([
    ["fails", false, () => Promise.reject("settings: disk full")],
    ["is refused and the host swallows the failure", false, () => Promise.resolve()],
    ["throws in the host", false, () => {
      throw new Error("host broke");
    }],
    ["is never answered", true, () => NEVER_ANSWERED],
  ])("resumes the hotkeys and shows the stored key when the save %s", async (_name, late, failing) => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    save = failing;
    const native = field({});
    await startCapture();
    press("KeyK", { ctrlKey: true, shiftKey: true }, "K");
    await flushPromises();
    expect(changes).toEqual(["Ctrl+Shift+KeyK"]);
    if (late) {
      expect(pauses(native)).toEqual([true]);
      await vi.advanceTimersByTimeAsync(5000);
      await flushPromises();
    }
    expect(pauses(native)).toEqual([true, false]);
    expect(shown()).not.toContain("Press the new keys");
    expect(wrapper!.findAll("kbd").map((k) => k.text())).toEqual(["Ctrl", "Alt", "Space"]);
  });

  it("leaves the hotkeys to the next capture when a late failure arrives during it", async () => {
    const pending = deferred();
    save = () => pending.promise;
    const native = field({});
    await startCapture();
    press("KeyK", { ctrlKey: true, shiftKey: true }, "K");
    await flushPromises();
    await startCapture();
    pending.reject("settings: disk full");
    await flushPromises();
    expect(pauses(native)).toEqual([true, true]);
    expect(shown()).toContain("Press the new keys");
  });
});

describe("HotkeyField in the settings view", () => {
  afterEach(() => unmountPage());

  const REFUSED = "hotkey Ctrl+Shift+KeyK: already taken by another program";
  it.each([
    ["fails", fail(REFUSED), [true, false], ["Ctrl", "Alt", "Space"], REFUSED],
    ["succeeds", json(null), [true], ["Ctrl", "Shift", "K"], null],
  ])("when the save %s, the field shows the stored key and resumes only what the save did not", async (_name, answer, paused, caps, error) => {
    const native = await mountPage("main", {
      get_settings: json(defaultSettings({ onboarded: true })),
      save_settings: answer,
      pause_hotkeys: json(null),
      check_hotkey: json(null),
      fn_key_taken: json(false),
      ...NOTHING_LISTED,
    });
    const row = document.querySelector('[aria-labelledby="row-hotkey"]')!;
    await click(row.querySelector("button:last-of-type"));
    press("KeyK", { ctrlKey: true, shiftKey: true }, "K");
    await flushPromises();
    expect(commands(native).filter((c) => c === "save_settings").length).toBe(1);
    expect(pauses(native)).toEqual(paused);
    expect([...row.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(caps);
    expect(byTestId("settings-error")?.textContent ?? null).toBe(error);
  });
});
