import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { reactive } from "vue";
import { useSettingsStore } from "../src/stores/settings";
import {
  closeWindow,
  hideWindow,
  invoke,
  listen,
  startDragging,
  windowLabel,
} from "../src/bridge";
import {
  NEVER_ANSWERED,
  SUBSCRIBE,
  defaultSettings,
  emit,
  holdsProxy,
  installFakeNative,
  json,
} from "./fake-native";

afterEach(() => {
  delete window.webkit;
  delete window.__velmora__;
});

describe("invoke", () => {
  it("posts the command name with its camelCase arguments", async () => {
    const native = installFakeNative({ check_hotkey: json(null) });
    await invoke("check_hotkey", { hotkey: "Ctrl+Alt+Space", other: null });
    expect(native.calls).toEqual([
      { cmd: "check_hotkey", args: { hotkey: "Ctrl+Alt+Space", other: null } },
    ]);
  });

  it("sends an empty argument object when none is given", async () => {
    const native = installFakeNative({ get_settings: json({}) });
    await invoke("get_settings");
    expect(native.calls[0].args).toEqual({});
  });

  it.each([
    ["an object", JSON.stringify({ onboarded: true, words: ["a"] }), { onboarded: true, words: ["a"] }],
    ["null", "null", null],
    ["a bare string", JSON.stringify("intake says ok"), "intake says ok"],
    ["a boolean", "false", false],
    ["an empty text", "", null],
  ])("parses JSON text answers: %s", async (_name, answer, expected) => {
    installFakeNative({ cmd: () => answer });
    await expect(invoke("cmd")).resolves.toEqual(expected);
  });

  it("hands raw byte answers over as bytes", async () => {
    installFakeNative({ feedback_screenshot: () => ({ base64: btoa(String.fromCharCode(66, 77, 0, 7, 255)) }) });
    const bytes = await invoke<Uint8Array>("feedback_screenshot");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([66, 77, 0, 7, 255]);
  });

  it("hands an empty byte answer over as empty bytes, not null", async () => {
    installFakeNative({ feedback_screenshot: () => ({ base64: "" }) });
    const bytes = await invoke<Uint8Array>("feedback_screenshot");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(bytes.length).toBe(0);
  });

  it.each([
    ["an Error", () => { throw new Error("settings: disk full"); }, "settings: disk full"],
    ["a string", () => { throw "unknown model"; }, "unknown model"],
    ["an object with a message", () => { throw { message: "clipboard: busy" }; }, "clipboard: busy"],
  ])("turns a rejection into its plain text: %s", async (_name, answer, text) => {
    installFakeNative({ cmd: answer });
    await expect(invoke("cmd")).rejects.toBe(text);
  });

  it("passes the refusal of the allow-list through unchanged", async () => {
    installFakeNative({});
    await expect(invoke("plugin:window|set_size")).rejects.toBe(
      "Command plugin:window|set_size not found",
    );
  });

  it("fails with text when the window has no bridge", async () => {
    await expect(invoke("get_settings")).rejects.toBe("no native bridge in this window");
  });

  it("fails with text on an answer that is not JSON", async () => {
    installFakeNative({ get_settings: () => "{oops" });
    await expect(invoke("get_settings")).rejects.toMatch(/^get_settings: unreadable answer: /);
  });
});

describe("what invoke posts", () => {
  type Message = { cmd: string; args: Record<string, unknown> };
  // The two ways WebKit's handler treats a value it cannot take.
  const webkitLike: [string, (message: Message) => Promise<unknown>][] = [
    ["never answers a proxy", async (message) => (holdsProxy(message) ? NEVER_ANSWERED : "null")],
    ["throws on what it cannot clone", async (message) => (structuredClone(message), "null")],
  ];

  it.each(webkitLike)("a save of the store's reactive record arrives as plain data when the handler %s", async (_name, take) => {
    setActivePinia(createPinia());
    vi.spyOn(console, "info").mockImplementation(() => {});
    const posted: Message[] = [];
    const answers: Record<string, string> = { get_settings: JSON.stringify(defaultSettings()) };
    window.webkit = {
      messageHandlers: {
        velmora: {
          postMessage: async (message: Message) => {
            posted.push(message);
            return answers[message.cmd] ?? take(message);
          },
        },
      },
    };
    const store = useSettingsStore();
    await store.load();
    let outcome = "pending";
    store.update({ launchAtLogin: true, words: reactive(["Brumo"]) }).then(
      () => (outcome = "saved"),
      (failure) => (outcome = `failed: ${failure}`),
    );
    await flushPromises();
    expect(outcome).toBe("saved");
    const save = posted.find((m) => m.cmd === "save_settings")!;
    expect(holdsProxy(save)).toBe(false);
    expect(save.args.settings).toEqual(defaultSettings({ launchAtLogin: true, words: ["Brumo"] }));
    expect(store.settings).toEqual(defaultSettings({ launchAtLogin: true, words: ["Brumo"] }));
    vi.restoreAllMocks();
  });

  it.each([
    ["a cycle", () => {
      const record: Record<string, unknown> = { hotkey: "Ctrl+Alt+Space" };
      record.self = record;
      return record;
    }],
    ["a big integer", () => ({ size: BigInt(487601967) })],
  ])("rejects with a text and posts nothing for arguments holding %s", async (_name, make) => {
    const native = installFakeNative({ save_settings: json(null) });
    const failure = await invoke("save_settings", { settings: make() }).then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(typeof failure).toBe("string");
    expect(failure).toMatch(/^save_settings: arguments are not JSON: ./);
    expect(native.calls).toEqual([]);
  });

  it("is the page's only way to the message handler", () => {
    const sources = import.meta.glob<string>("../src/**/*.{ts,vue}", { query: "?raw", import: "default", eager: true });
    const posting = Object.keys(sources).filter((path) => /messageHandlers|postMessage/.test(sources[path]));
    expect(posting).toEqual(["../src/bridge.ts"]);
  });
});

describe("window commands", () => {
  it.each([
    ["startDragging", startDragging, "plugin:window|start_dragging"],
    ["closeWindow", closeWindow, "plugin:window|close"],
    ["hideWindow", hideWindow, "plugin:window|hide"],
  ])("%s calls the granted shell command", async (_name, call, key) => {
    const native = installFakeNative({ [key]: json(null) });
    await call();
    expect(native.calls).toEqual([{ cmd: key, args: {} }]);
  });
});

describe("windowLabel", () => {
  it.each([["main"], ["overlay"], ["feedback"]])("reads %s from the native side", (label) => {
    installFakeNative({}, label);
    expect(windowLabel()).toBe(label);
  });

  it("is empty when the native side set none", () => {
    expect(windowLabel()).toBe("");
  });
});

describe("listen", () => {
  const subscribe = { "plugin:event|listen": json(null), "plugin:event|unlisten": json(null) };

  it("subscribes through the shell and delivers only its own event", async () => {
    const native = installFakeNative(subscribe);
    const got: unknown[] = [];
    const stop = await listen("settings-changed", (p) => got.push(p));
    emit("settings-changed", { uiLanguage: "nl" });
    emit("update-state", { phase: "idle" });
    expect(got).toEqual([{ uiLanguage: "nl" }]);
    expect(native.calls).toEqual([
      { cmd: "plugin:event|listen", args: { event: "settings-changed" } },
    ]);
    stop();
  });

  it("calls every listener of the event and unsubscribes after the last one stops", async () => {
    const native = installFakeNative(subscribe);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen("overlay", (p) => a.push(p));
    const stopB = await listen("overlay", (p) => b.push(p));
    emit("overlay", { state: "working" });
    stopA();
    stopA();
    emit("overlay", { state: "hidden" });
    const unlistens = () => native.calls.filter((c) => c.cmd === "plugin:event|unlisten");
    expect(unlistens()).toEqual([]);
    stopB();
    emit("overlay", { state: "working" });
    expect(a).toEqual([{ state: "working" }]);
    expect(b).toEqual([{ state: "working" }, { state: "hidden" }]);
    expect(unlistens()).toEqual([{ cmd: "plugin:event|unlisten", args: { event: "overlay" } }]);
  });

  it("keeps the subscription when one listener stops while another is still subscribing", async () => {
    let release!: () => void;
    const native = installFakeNative({
      ...subscribe,
      "plugin:event|listen": () =>
        native.calls.length === 1 ? "null" : new Promise<string>((r) => (release = () => r("null"))),
    });
    const stopFirst = await listen("model-download", () => {});
    const got: unknown[] = [];
    const second = listen("model-download", (p) => got.push(p));
    stopFirst();
    release();
    const stopSecond = await second;
    emit("model-download", { phase: "done" });
    expect(got).toEqual([{ phase: "done" }]);
    expect(native.calls.map((c) => c.cmd)).not.toContain("plugin:event|unlisten");
    stopSecond();
  });

  it("rejects with the refusal and registers nothing when the subscription is refused", async () => {
    installFakeNative({
      "plugin:event|listen": () => {
        throw new Error("Command plugin:event|listen not allowed by ACL");
      },
    });
    const got: unknown[] = [];
    await expect(listen("settings-changed", (p) => got.push(p))).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    emit("settings-changed", {});
    expect(got).toEqual([]);
  });

  it("keeps delivering to the other listeners when one throws", async () => {
    installFakeNative(subscribe);
    const got: unknown[] = [];
    const errors = console.error;
    console.error = () => {};
    const stopA = await listen("update-state", () => {
      throw new Error("boom");
    });
    const stopB = await listen("update-state", (p) => got.push(p));
    emit("update-state", 1);
    console.error = errors;
    expect(got).toEqual([1]);
    stopA();
    stopB();
  });
});
