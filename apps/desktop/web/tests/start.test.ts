import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { startPage } from "../src/start";
import { system_ui_locale } from "../src/locale";
import { SUBSCRIBE, defaultSettings, emit, installFakeNative, json } from "./fake-native";

let app: ReturnType<typeof startPage> | null = null;

afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = "";
  document.documentElement.className = "";
  delete window.webkit;
  delete window.__velmora__;
  vi.restoreAllMocks();
});

function mountFor(label: string | undefined, answers = {}) {
  const native = installFakeNative(
    { get_settings: json(defaultSettings({ onboarded: true })), ...SUBSCRIBE, ...answers },
    label,
  );
  document.body.innerHTML = '<div id="app"></div>';
  app = startPage("#app");
  return native;
}

const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);

describe("root view by window label", () => {
  it.each([
    ["main", "view-app", false],
    ["overlay", "view-overlay", true],
    ["feedback", "view-feedback", false],
    ["settings-preview", "view-app", false],
    [undefined, "view-app", false],
  ])("label %s gets %s", async (label, view, overlayClass) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    mountFor(label);
    await flushPromises();
    expect(byTestId(view)).not.toBeNull();
    expect(document.querySelectorAll("[data-testid^='view-']").length).toBeGreaterThan(0);
    expect(document.documentElement.classList.contains("overlay")).toBe(overlayClass);
  });
});

describe("settings-changed in the main window", () => {
  it("logs the payload with the window label for end-to-end tests", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    mountFor("main");
    await flushPromises();
    emit("settings-changed", defaultSettings({ onboarded: true, words: ["x"] }));
    expect(info).toHaveBeenCalledWith(
      `event settings-changed in main: ${JSON.stringify(defaultSettings({ onboarded: true, words: ["x"] }))}`,
    );
  });

  it("switches between the wizard and the settings view with each record", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    mountFor("main", { get_settings: json(defaultSettings({ onboarded: false })) , permissions: json({ microphone: "granted", accessibility: "granted" })});
    await flushPromises();
    expect(byTestId("view-onboarding")).not.toBeNull();
    emit("settings-changed", defaultSettings({ onboarded: true }));
    await flushPromises();
    expect(byTestId("view-onboarding")).toBeNull();
    expect(byTestId("view-settings")).not.toBeNull();
  });

  it("follows uiLanguage: nl, then a locale without texts falls back to English, empty keeps it", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    mountFor("main", { get_settings: json(defaultSettings({ onboarded: false, uiLanguage: "nl" })), permissions: json({ microphone: "granted", accessibility: "granted" }) });
    await flushPromises();
    const heading = () => document.querySelector("h1")!.textContent;
    expect(heading()).toBe("Twee toestemmingen, dan kun je praten");
    emit("settings-changed", defaultSettings({ uiLanguage: "de" }));
    await flushPromises();
    expect(heading()).toBe("Two permissions, then you can talk");
    emit("settings-changed", defaultSettings({ uiLanguage: "nl" }));
    await flushPromises();
    emit("settings-changed", defaultSettings({ uiLanguage: "" }));
    await flushPromises();
    expect(heading()).toBe("Twee toestemmingen, dan kun je praten");
  });

  it("draws nothing when the settings cannot be read", async () => {
    const native = mountFor("main", {
      get_settings: () => {
        throw new Error("settings: store unreadable");
      },
    });
    await flushPromises();
    expect(byTestId("view-app")!.children.length).toBe(0);
    expect(native.calls.map((c) => c.cmd)).not.toContain("plugin:event|listen");
  });
});

describe("system_ui_locale", () => {
  it.each([
    ["nl", "nl"],
    ["nl-BE", "nl"],
    ["NL-nl", "nl"],
    ["en-GB", "en"],
    ["de-DE", "en"],
    ["", "en"],
  ])("%s gives %s", (language, locale) => {
    expect(system_ui_locale(language)).toBe(locale);
  });
});
