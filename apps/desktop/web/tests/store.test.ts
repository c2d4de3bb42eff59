import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { useSettingsStore } from "../src/stores/settings";
import { SUBSCRIBE, defaultSettings, deferred, emit, fail, installFakeNative, json } from "./fake-native";

beforeEach(() => {
  setActivePinia(createPinia());
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe("SettingsStore", () => {
  it("does nothing on update before the first load", async () => {
    const native = installFakeNative({ save_settings: json(null) });
    const store = useSettingsStore();
    await expect(store.update({ launchAtLogin: true })).resolves.toBeUndefined();
    expect(native.calls).toEqual([]);
  });

  it("sends the whole record with only the changed key", async () => {
    const native = installFakeNative({ get_settings: json(defaultSettings()), save_settings: json(null), ...SUBSCRIBE });
    const store = useSettingsStore();
    await store.load();
    await store.update({ launchAtLogin: true });
    const saved = native.calls.find((c) => c.cmd === "save_settings")!.args.settings;
    expect(saved).toEqual(defaultSettings({ launchAtLogin: true }));
    expect(store.settings).toEqual(defaultSettings({ launchAtLogin: true }));
  });

  it("keeps the record on a failed save, shows the failure, and clears it on the next success", async () => {
    let refuse = true;
    installFakeNative({
      get_settings: json(defaultSettings()),
      ...SUBSCRIBE,
      save_settings: () => {
        if (refuse) throw new Error("hotkey Ctrl+Q: taken");
        return "null";
      },
    });
    const store = useSettingsStore();
    await store.load();
    await expect(store.update({ hotkey: "Ctrl+Q" })).rejects.toBe("hotkey Ctrl+Q: taken");
    expect(store.settings!.hotkey).toBe("Ctrl+Alt+Space");
    expect(store.error).toBe("hotkey Ctrl+Q: taken");
    refuse = false;
    await store.update({ words: ["a"] });
    expect(store.error).toBeNull();
  });

  it("keeps whichever arrives last: the event or the save's answer", async () => {
    const save = deferred();
    installFakeNative({ get_settings: json(defaultSettings()), ...SUBSCRIBE, save_settings: save.answer });
    const store = useSettingsStore();
    await store.load();
    const pending = store.update({ words: [" a  b "] });
    emit("settings-changed", defaultSettings({ words: ["a b"] }));
    expect(store.settings!.words).toEqual(["a b"]);
    save.resolve("null");
    await pending;
    expect(store.settings!.words).toEqual([" a  b "]);
  });

  it("two quick updates each merge into the older record", async () => {
    const native = installFakeNative({ get_settings: json(defaultSettings()), ...SUBSCRIBE, save_settings: json(null) });
    const store = useSettingsStore();
    await store.load();
    const a = store.update({ correct: false });
    const b = store.update({ enterDefault: true });
    await Promise.all([a, b]);
    const saves = native.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.settings as Record<string, unknown>);
    expect(saves[1].correct).toBe(true);
    expect(store.settings!.correct).toBe(true);
    expect(store.settings!.enterDefault).toBe(true);
  });

  it("starts no listener when the first read fails", async () => {
    const native = installFakeNative({ get_settings: fail("settings: broken"), ...SUBSCRIBE });
    const store = useSettingsStore();
    await expect(store.load()).rejects.toBe("settings: broken");
    expect(store.settings).toBeNull();
    expect(native.calls.map((c) => c.cmd)).toEqual(["get_settings"]);
  });
});
