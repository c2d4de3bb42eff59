// Labels stay on one line at the windows' sizes. jsdom lays nothing out, so this checks what
// keeps them there: every button with a label, and the short status labels beside other
// content, carry the no-wrap rule. The real engine's pictures show the outcome.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { MESSAGES } from "../src/messages";
import { defaultSettings, emit, json, bytesAnswer, type Answer } from "./fake-native";
import { button, byTestId, click, mountPage, unmountPage } from "./page";
import { settle, stubCanvas } from "./canvas-stub";

vi.mock("../src/feedback/picture", async (original) => {
  const real = await original<typeof import("../src/feedback/picture")>();
  return {
    ...real,
    prepare_picture: vi.fn(async () => {
      const data = btoa("jpeg");
      return { type: "image/jpeg", url: `data:image/jpeg;base64,${data}`, data, bytes: real.base64_byte_size(data) };
    }),
  };
});

beforeEach(() => {
  localStorage.clear();
  if (!("setPointerCapture" in HTMLElement.prototype)) Object.assign(HTMLElement.prototype, { setPointerCapture() {} });
});
afterEach(() => unmountPage());

type Locale = "en" | "nl";
const LOCALES: Locale[] = ["en", "nl"];

// Every labelled button and category chip seen, with whether its label may wrap.
let seen: Map<string, boolean>;
const NOWRAP = (el: Element) => el.classList.contains("whitespace-nowrap") || el.classList.contains("btn-plain");
function look() {
  const chips = [...document.querySelectorAll("fieldset label")];
  for (const el of [...document.querySelectorAll("button"), ...chips]) {
    const label = el.textContent!.replace(/\s+/g, " ").trim();
    if (label !== "") seen.set(label, (seen.get(label) ?? true) && NOWRAP(el));
  }
}
const wrapping = () => [...seen].filter(([, nowrap]) => !nowrap).map(([label]) => label);
const byText = (label: string) =>
  [...document.querySelectorAll("span")].filter((el) => el.textContent!.trim() === label);

it("the plain button's rule keeps its label on one line", () => {
  // Read from the file: style sheets are not loaded under test.
  const here = import.meta.url;
  const css = readFileSync(new URL("../src/style.css", here).pathname, "utf8");
  expect(css).toMatch(/\.btn-plain\s*\{[^}]*\bwhitespace-nowrap\b/);
});

describe.each(LOCALES)("labels on one line, in %s", (locale) => {
  const m = MESSAGES[locale] as unknown as {
    settings: { insertion: { add: string; enterOn: string; enterOff: string }; model: { inUse: string } };
    onboarding: { model: { retry: string }; permissions: { allowed: string } };
  };

  it("every button of the settings view", async () => {
    seen = new Map();
    await mountPage("main", {
      get_settings: json(
        defaultSettings({
          onboarded: true,
          uiLanguage: locale,
          hotkey: "Fn",
          toggleKey: "Ctrl+Alt+KeyH",
          provider: "openai",
          recentApps: [{ id: "org.mozilla.firefox", name: "Firefox" }],
          words: ["Brumo"],
        }),
      ),
      save_settings: json(null),
      pause_hotkeys: json(null),
      fn_key_taken: json(true),
      microphones: json(["USB Mic"]),
      models: json([
        { id: "base", size: 147951465, present: true },
        { id: "small", size: 487601967, present: true },
        { id: "turbo", size: 574041195, present: false },
      ]),
      languages: json(["en", "nl"]),
      term_lists: json([{ id: "tech", language: false, terms: [{ term: "GitHub", aliases: [] }] }]),
      last_dictation: json({ text: "Hello", at: 0 }),
      update_state: json({ available: "0.2.0", notes: null, phase: "idle", error: null }),
      ai_providers: json([
        { id: "openai", name: "OpenAI", format: "openai", address: "", needsKey: true, local: false, suggested: "", keySaved: false },
      ]),
    });
    for (const id of ["dictation", "text", "words", "terms", "ai", "model", "app", "feedback"]) {
      emit("open-section", id);
      await flushPromises();
      look();
    }
    emit("open-section", "dictation");
    await flushPromises();
    await click(document.querySelector('[aria-labelledby="row-toggle"] button:last-of-type'));
    look();
    await click(document.querySelector('[aria-labelledby="row-toggle"] button:last-of-type'));
    emit("open-section", "text");
    await flushPromises();
    await click(button(m.settings.insertion.add));
    look();
    expect(byText(m.settings.insertion.enterOn).length + byText(m.settings.insertion.enterOff).length).toBe(2);
    for (const el of [...byText(m.settings.insertion.enterOn), ...byText(m.settings.insertion.enterOff)]) {
      expect(el.classList).toContain("whitespace-nowrap");
    }
    emit("open-section", "terms");
    await flushPromises();
    await click(document.querySelector('[data-testid="list-tech"] button[aria-expanded]'));
    look();
    emit("open-section", "model");
    await flushPromises();
    expect(byText(m.settings.model.inUse).map((el) => el.classList.contains("whitespace-nowrap"))).toEqual([true]);
    emit("open-section", "app");
    emit("update-state", { available: null, notes: null, phase: "idle", error: null });
    await flushPromises();
    look();
    expect([...seen.keys()]).toContain(m.settings.insertion.add);
    expect(seen.size).toBeGreaterThan(25);
    expect(wrapping()).toEqual([]);
  });

  it("every button of the wizard", async () => {
    seen = new Map();
    let status = { microphone: "denied", accessibility: "denied" };
    let attempts = 0;
    await mountPage("main", {
      get_settings: json(defaultSettings({ uiLanguage: locale })),
      save_settings: json(null),
      permissions: () => JSON.stringify(status),
      open_permission: json(null),
      models: json([{ id: "small", size: 487601967, present: false }]),
      download_model: () => {
        attempts += 1;
        if (attempts === 1) throw new Error("download_failed: host unreachable");
        return "null";
      },
      ai_providers: json([]),
    });
    look();
    status = { microphone: "granted", accessibility: "granted" };
    await click(document.querySelector('[data-testid="permission-microphone"] button'));
    expect(byText(m.onboarding.permissions.allowed).map((el) => el.classList.contains("whitespace-nowrap"))).toEqual([true, true]);
    for (let step = 2; step <= 4; step++) {
      await click(document.querySelector("footer button"));
      look();
      if (step === 2) await click(button(m.onboarding.model.retry));
    }
    expect([...seen.keys()]).toContain(m.onboarding.model.retry);
    expect(wrapping()).toEqual([]);
  });

  it("every button of the feedback window", async () => {
    seen = new Map();
    stubCanvas();
    const answers: Record<string, Answer> = {
      get_settings: json(defaultSettings({ uiLanguage: locale })),
      screen_permission: json(true),
      feedback_screenshot: () => bytesAnswer([66, 77, 1, 2, 3]),
      system_info: json("linux (x86_64)"),
    };
    await mountPage("feedback", answers);
    await settle();
    await flushPromises();
    expect(byTestId("editor")).not.toBeNull();
    look();
    unmountPage();
    await mountPage("feedback", { ...answers, screen_permission: json(false), feedback_screenshot: () => bytesAnswer([]) });
    look();
    expect(seen.size).toBeGreaterThan(12);
    expect(wrapping()).toEqual([]);
  });
});
