import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { defaultSettings, deferred, emit, fail, json, type Answer } from "./fake-native";
import { button, byTestId, click, commands, mountPage, text, unmountPage } from "./page";

afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

const CATALOGUE = [
  { id: "base", size: 147951465, present: true },
  { id: "small", size: 487601967, present: true },
  { id: "turbo", size: 574041195, present: false },
];
const CODES = ["af", "ar", "bg", "bn", "ca", "cs", "da", "de", "el", "en", "es", "et", "fa", "fi", "fr", "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "lt", "lv", "ms", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sr", "sv", "sw", "ta", "th", "tl", "tr", "uk", "ur", "vi", "zh"];

function settingsPage(answers: Record<string, Answer> = {}, over: Record<string, unknown> = {}) {
  return mountPage("main", {
    get_settings: json(defaultSettings({ onboarded: true, ...over })),
    save_settings: json(null),
    microphones: json(["USB Mic", "Built-in"]),
    models: json(CATALOGUE),
    languages: json(CODES),
    term_lists: json([]),
    last_dictation: json(null),
    update_state: json({ available: null, notes: null, phase: "", error: null }),
    ai_providers: json([]),
    ...answers,
  });
}

const saves = (native: { calls: { cmd: string; args: Record<string, unknown> }[] }) =>
  native.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.settings as Record<string, unknown>);
const select = (id: string) => byTestId<HTMLSelectElement>(id)!;
async function choose(id: string, value: string) {
  const el = select(id);
  el.value = value;
  el.dispatchEvent(new Event("change"));
  await flushPromises();
}

describe("Settings view, frame", () => {
  it("reads its lists one after another, then listens", async () => {
    const native = await settingsPage();
    expect(commands(native)).toEqual(["get_settings", "microphones", "models", "languages", "term_lists", "last_dictation", "update_state"]);
    const listens = native.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => c.args.event);
    expect(listens).toEqual(["settings-changed", "update-state", "open-section", "model-download"]);
  });

  it("stops at the first failing read and installs no listeners", async () => {
    const native = await settingsPage({ languages: fail("boom") });
    expect(commands(native)).toEqual(["get_settings", "microphones", "models", "languages"]);
    expect(native.calls.filter((c) => c.cmd === "plugin:event|listen").length).toBe(1);
  });

  it("shows the store's error under the heading until a save succeeds", async () => {
    let refuse = true;
    await settingsPage({
      save_settings: () => {
        if (refuse) throw new Error("hotkey Ctrl+Alt+Space: taken");
        return "null";
      },
    });
    await choose("spoken", "de");
    expect(byTestId("settings-error")!.textContent).toBe("hotkey Ctrl+Alt+Space: taken");
    expect(select("spoken").value).toBe("auto");
    refuse = false;
    await choose("spoken", "de");
    expect(byTestId("settings-error")).toBeNull();
  });

  it.each(["dictation", "text", "words", "terms", "ai", "model", "app", "feedback"])(
    "in %s only the main area scrolls, at the window's height, and the navigation stays outside it",
    async (id) => {
      await settingsPage();
      emit("open-section", id);
      await flushPromises();
      const root = byTestId("view-settings")!;
      const nav = root.querySelector("nav")!;
      const main = root.querySelector("main")!;
      expect([...root.children]).toEqual([nav, main]);
      expect(main.contains(byTestId("heading"))).toBe(true);
      expect(main.classList).toContain("overflow-y-auto");
      expect(main.classList).toContain("h-full");
      expect(root.classList).toContain("h-full");
      for (const scroller of [root, nav]) expect(scroller.className).not.toMatch(/overflow-(y-)?(auto|scroll)/);
    },
  );

  it("an open-section event for words shows the word list and marks Text", async () => {
    await settingsPage();
    emit("open-section", "words");
    await flushPromises();
    expect(byTestId("heading")!.textContent).toBe("Word list");
    expect(byTestId("nav-text")!.getAttribute("aria-current")).toBe("page");
  });

  it("re-reads the microphones and the last dictation when their sections are shown", async () => {
    const native = await settingsPage();
    await click(byTestId("nav-app"));
    await click(byTestId("nav-dictation"));
    await click(byTestId("nav-model"));
    expect(commands(native).slice(7)).toEqual(["last_dictation", "microphones"]);
  });
});

describe("Settings view, dictation", () => {
  it.each([
    [{ toggleKey: "" }, 0],
    [{ toggleKey: "Ctrl+Alt+KeyH" }, 2],
    [{ hotkey: "", toggleKey: "Ctrl+Alt+KeyH" }, 0],
  ])("offers Turn off only for a set key while the other key is set too: %j", async (over, count) => {
    await settingsPage({}, over);
    expect([...document.querySelectorAll("button")].filter((b) => b.textContent!.trim() === "Turn off").length).toBe(count);
  });

  it("null is the system default, and choosing it writes null", async () => {
    const native = await settingsPage({}, { microphone: "USB Mic" });
    expect(select("microphone").value).toBe("USB Mic");
    await choose("microphone", "");
    expect(saves(native).at(-1)!.microphone).toBeNull();
  });

  it("names the spoken languages in the interface language and sorts by name", async () => {
    await settingsPage();
    const names = () => [...select("spoken").options].map((o) => o.textContent);
    expect(names()[0]).toBe("Detect automatically");
    expect(names().length).toBe(46);
    const english = names().slice(1);
    expect(english).toContain("Afrikaans");
    expect([...english].sort(new Intl.Collator("en").compare)).toEqual(english);
    emit("settings-changed", defaultSettings({ onboarded: true, uiLanguage: "nl" }));
    await flushPromises();
    expect(names()[0]).toBe("Automatisch herkennen");
    expect(names()).toContain("Nederlands");
    expect(names().slice(1)).not.toEqual(english);
    const dutch = names().slice(1);
    expect([...dutch].sort(new Intl.Collator("nl").compare)).toEqual(dutch);
  });
});

describe("Settings view, text", () => {
  async function textSection(over: Record<string, unknown> = {}) {
    const native = await settingsPage({}, over);
    await click(byTestId("nav-text"));
    return native;
  }

  it.each([
    [true, false],
    [false, true],
  ])("with enterDefault %s a new rule starts with enter %s, appended", async (enterDefault, enter) => {
    const native = await textSection({
      enterDefault,
      recentApps: [{ id: "slack.exe", name: "slack" }, { id: "code.exe", name: "code" }],
    });
    await click(button("Add app"));
    expect(byTestId("add-panel")!.textContent).not.toContain("code");
    await click(button("slack"));
    const rules = saves(native).at(-1)!.appRules as { id: string; enter: boolean }[];
    expect(rules.at(-1)).toEqual({ id: "slack.exe", name: "slack", enter });
    expect(rules.length).toBe(3);
    expect(byTestId("add-panel")).toBeNull();
  });

  it("opening the add panel brings it into view; closing it scrolls nothing", async () => {
    await textSection({ recentApps: [{ id: "slack.exe", name: "slack" }] });
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    await click(button("Add app"));
    expect(scrolled.mock.contexts).toEqual([byTestId("add-panel")]);
    expect(scrolled).toHaveBeenCalledWith({ block: "nearest" });
    await click(button("Add app"));
    expect(scrolled).toHaveBeenCalledTimes(1);
  });

  it("without candidates the add panel says so and offers no buttons", async () => {
    await textSection({ recentApps: [{ id: "code.exe", name: "code" }] });
    await click(button("Add app"));
    expect(byTestId("add-panel")!.textContent).toContain("Dictate into an app once, then add it here.");
    expect(byTestId("add-panel")!.querySelectorAll("button").length).toBe(0);
  });

  it("switching and removing act on every rule of that id", async () => {
    const rules = [
      { id: "a.exe", name: "A", enter: false },
      { id: "b.exe", name: "B", enter: false },
      { id: "a.exe", name: "A again", enter: false },
    ];
    const native = await textSection({ appRules: rules });
    await click(document.querySelector('[role="switch"][aria-label="A"]'));
    expect((saves(native).at(-1)!.appRules as { enter: boolean }[]).map((r) => r.enter)).toEqual([true, false, true]);
    await click(button("Remove B"));
    expect((saves(native).at(-1)!.appRules as { name: string }[]).map((r) => r.name)).toEqual(["A", "A again"]);
  });

  it("summarises the words and the lists, 'some terms off' only for single terms", async () => {
    const lists = [
      { id: "tech", language: false, terms: [] },
      { id: "nl", language: true, terms: [] },
    ];
    await settingsPage({ term_lists: json(lists) }, { words: ["a"], disabledLists: ["tech"] });
    await click(byTestId("nav-text"));
    expect(text()).toContain("1 word");
    expect(text()).toContain("1 of 2 lists on");
    expect(text()).not.toContain("some terms off");
    emit("settings-changed", defaultSettings({ onboarded: true, disabledTerms: ["nl:Rabobank"] }));
    await flushPromises();
    expect(text()).toContain("2 of 2 lists on, some terms off");
    expect(text()).toContain("Names and terms Velmora should write exactly so.");
  });
});

describe("Settings view, models", () => {
  it("shows the sizes, the model in use and Use or Download", async () => {
    await settingsPage();
    await click(byTestId("nav-model"));
    expect(["base", "small", "turbo"].map((id) => byTestId(`model-${id}`)!.querySelector('[data-testid="model-size"]')!.textContent!.trim())).toEqual(["141 MB", "465 MB", "547 MB"]);
    expect(byTestId("model-small")!.textContent).toContain("In use");
    expect(byTestId("model-base")!.textContent).toContain("Use");
    expect(byTestId("model-turbo")!.textContent).toContain("Download");
  });

  it("selects a downloaded model only after the download, with buttons disabled during progress", async () => {
    const download = deferred();
    let turboPresent = false;
    const native = await settingsPage({
      download_model: download.answer,
      models: () => JSON.stringify(CATALOGUE.map((m) => (m.id === "turbo" ? { ...m, present: turboPresent } : m))),
    });
    await click(byTestId("nav-model"));
    await click(button("Download"));
    emit("model-download", { id: "turbo", phase: "downloading", done: 287020597, total: 574041195 });
    await flushPromises();
    expect(byTestId("model-turbo")!.textContent).toContain("547 MB · 50%");
    expect(byTestId("model-base")!.textContent).not.toContain("%");
    expect([...document.querySelectorAll<HTMLButtonElement>('[data-testid^="model-"] button')].every((b) => b.disabled)).toBe(true);
    expect(saves(native)).toEqual([]);
    turboPresent = true;
    emit("model-download", { id: "turbo", phase: "done", done: 574041195, total: 574041195 });
    download.resolve("null");
    await flushPromises();
    expect(saves(native).at(-1)!.model).toBe("turbo");
    expect(byTestId("model-turbo")!.textContent).toContain("In use");
  });

  it("a failed download leaves the model unselected and the buttons usable", async () => {
    const download = deferred();
    const native = await settingsPage({ download_model: download.answer });
    await click(byTestId("nav-model"));
    await click(byTestId("model-turbo")!.querySelector("button"));
    emit("model-download", { id: "turbo", phase: "downloading", done: 1, total: 574041195 });
    await flushPromises();
    download.reject(new Error("download_failed: 404"));
    await flushPromises();
    expect(saves(native)).toEqual([]);
    expect([...document.querySelectorAll<HTMLButtonElement>('[data-testid^="model-"] button')].some((b) => b.disabled)).toBe(false);
  });

  it("a Use click selects a present model at once", async () => {
    const native = await settingsPage();
    await click(byTestId("nav-model"));
    await click(button("Use"));
    expect(commands(native)).not.toContain("download_model");
    expect(saves(native).at(-1)!.model).toBe("base");
  });
});

describe("Settings view, app", () => {
  it.each([
    [{ available: null, notes: null, phase: "", error: null }, "Velmora is up to date.", "Check now", false],
    [{ available: null, notes: null, phase: "checking", error: null }, "Checking…", "Check now", true],
    [{ available: "0.2.0", notes: null, phase: "downloading", error: null }, "Downloading…", "Install and restart", true],
    [{ available: "0.2.0", notes: null, phase: "failed", error: "bad signature" }, "The update did not work: bad signature", "Install and restart", false],
    [{ available: "0.2.0", notes: null, phase: "idle", error: null }, "Version 0.2.0 is ready.", "Install and restart", false],
    // A failed check: its text stays with the phase "idle", and a version found before stays offered.
    [{ available: null, notes: null, phase: "idle", error: "offline" }, "The update did not work: offline", "Check now", false],
    [{ available: "0.2.0", notes: null, phase: "idle", error: "offline" }, "The update did not work: offline", "Install and restart", false],
  ])("update state %j", async (state, status, label, disabled) => {
    await settingsPage({ update_state: json(state) });
    await click(byTestId("nav-app"));
    expect(byTestId("update-status")!.textContent).toBe(status);
    expect(button(label)!.disabled).toBe(disabled);
  });

  it("Check now shows the answered state, and later states arrive as events", async () => {
    await settingsPage({ check_update: json({ available: "0.3.0", notes: null, phase: "idle", error: null }) });
    await click(byTestId("nav-app"));
    await click(button("Check now"));
    expect(byTestId("update-status")!.textContent).toBe("Version 0.3.0 is ready.");
    emit("update-state", { available: "0.3.0", notes: null, phase: "downloading", error: null });
    await flushPromises();
    expect(byTestId("update-status")!.textContent).toBe("Downloading…");
  });

  it.each([
    ["en", "Check now", "The update did not work: Could not resolve host: updates.example", "Velmora is up to date."],
    ["nl", "Nu controleren", "De update lukte niet: Could not resolve host: updates.example", "Velmora is up-to-date."],
  ])("a check that fails says so until one succeeds, in %s", async (uiLanguage, check, status, upToDate) => {
    const failedCheck = { available: null, notes: null, phase: "idle", error: "Could not resolve host: updates.example" };
    await settingsPage({ check_update: json(failedCheck) }, { uiLanguage });
    await click(byTestId("nav-app"));
    await click(button(check));
    expect(byTestId("update-status")!.textContent).toBe(status);
    expect(button(check)!.disabled).toBe(false);
    emit("update-state", { ...failedCheck, phase: "checking", error: null });
    emit("update-state", { ...failedCheck, error: null });
    await flushPromises();
    expect(byTestId("update-status")!.textContent).toBe(upToDate);
  });

  it("shows the version and copies the last dictation, reading Copied for 1500 ms", async () => {
    vi.useFakeTimers();
    const native = await settingsPage({ last_dictation: json({ text: "Hello there.", at: 1 }), copy_text: json(null) });
    await click(byTestId("nav-app"));
    await vi.advanceTimersByTimeAsync(0);
    expect(byTestId("version")!.textContent).toBe("Version 0.1.2");
    await click(button("Copy"));
    expect(native.calls.find((c) => c.cmd === "copy_text")!.args).toEqual({ text: "Hello there." });
    expect(button("Copied")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1499);
    expect(button("Copied")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(button("Copy")).not.toBeNull();
  });

  it("without a last dictation there is no Copy button", async () => {
    await settingsPage();
    await click(byTestId("nav-app"));
    expect(text()).toContain("Nothing dictated yet.");
    expect(button("Copy")).toBeNull();
  });

  it("the interface language list writes uiLanguage and the page follows", async () => {
    const native = await settingsPage();
    await click(byTestId("nav-app"));
    await choose("ui-language", "nl");
    expect(saves(native).at(-1)!.uiLanguage).toBe("nl");
    expect(byTestId("heading")!.textContent).toBe("App");
    expect(text()).toContain("Taal van Velmora");
    await choose("ui-language", "");
    expect(text()).toContain("Taal van Velmora");
  });
});

describe("Settings view, feedback section", () => {
  it("with the build's intake offers the feedback window and names its hotkey", async () => {
    const native = await settingsPage({ feedback_open: json(null) }, { feedbackKey: "Ctrl+Alt+F" });
    await click(byTestId("nav-feedback"));
    const section = byTestId("section-feedback")!.textContent!;
    expect(section).toContain("Something broken, an idea or a question? It goes straight to the maker.");
    expect(section).toContain("Also opens from anywhere with");
    expect(section).not.toContain("not available");
    await click(button("Open the feedback window"));
    expect(commands(native).at(-1)).toBe("feedback_open");
  });

  it("leaves the hotkey line out while there is no feedback hotkey", async () => {
    await settingsPage({}, { feedbackKey: "" });
    await click(byTestId("nav-feedback"));
    expect(button("Open the feedback window")).not.toBeNull();
    expect(byTestId("section-feedback")!.textContent).not.toContain("Also opens from anywhere with");
  });
});
