import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { defaultSettings, deferred, emit, fail, json, type Answer } from "./fake-native";
import { button, byTestId, click, commands, mountPage, text, unmountPage } from "./page";

afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

const granted = { microphone: "granted", accessibility: "granted" };
const models = (present: boolean) => [
  { id: "base", size: 147951465, present: false },
  { id: "small", size: 487601967, present },
];

function wizard(answers: Record<string, Answer> = {}, settings = {}) {
  return mountPage("main", {
    get_settings: json(defaultSettings(settings)),
    save_settings: json(null),
    permissions: json(granted),
    models: json(models(true)),
    download_model: json(null),
    ai_providers: json([]),
    ...answers,
  });
}

describe("Onboarding, permissions", () => {
  it("with both granted at the first answer, Continue is enabled at once", async () => {
    await wizard();
    expect(byTestId("waiting")).toBeNull();
    expect(button("Continue")!.disabled).toBe(false);
    expect(text()).toContain("Allowed");
  });

  it("a denied microphone opens the privacy page; the next status round turns it to Allowed", async () => {
    vi.useFakeTimers();
    let status = { microphone: "denied", accessibility: "granted" };
    const native = await wizard({ permissions: () => JSON.stringify(status), open_permission: json(null) });
    expect(byTestId("waiting")!.textContent).toContain("Waiting for Microphone");
    expect(button("Continue")!.disabled).toBe(true);
    await click(button("Allow"));
    expect(native.calls.find((c) => c.cmd === "open_permission")!.args).toEqual({ kind: "microphone" });
    expect(commands(native)).not.toContain("request_microphone");
    status = { microphone: "granted", accessibility: "granted" };
    await vi.advanceTimersByTimeAsync(1500);
    expect(button("Continue")!.disabled).toBe(false);
  });

  it("an undetermined microphone is requested, and a failed request falls back to the privacy page", async () => {
    const native = await wizard({
      permissions: json({ microphone: "undetermined", accessibility: "granted" }),
      request_microphone: fail("no_microphone: no input device found"),
      open_permission: json(null),
    });
    await click(button("Allow"));
    expect(commands(native).slice(-3)).toEqual(["request_microphone", "open_permission", "permissions"]);
  });

  it("names accessibility in the waiting line once the microphone is granted", async () => {
    await wizard({ permissions: json({ microphone: "granted", accessibility: "denied" }), open_permission: json(null) });
    expect(byTestId("waiting")!.textContent).toContain("Waiting for Accessibility");
  });

  it("starts no polling and no listener when the first status request fails", async () => {
    vi.useFakeTimers();
    const native = await wizard({ permissions: fail("boom") });
    await vi.advanceTimersByTimeAsync(4000);
    expect(native.calls.filter((c) => c.cmd === "permissions").length).toBe(1);
    expect(native.calls.filter((c) => c.cmd === "plugin:event|listen").length).toBe(1);
  });
});

describe("Onboarding, model", () => {
  it("an installed model is ready at once and nothing is downloaded", async () => {
    const native = await wizard();
    await click(button("Continue"));
    expect(byTestId("model-state")!.textContent).toBe("Ready");
    expect(commands(native)).not.toContain("download_model");
    expect(text()).toContain("Balanced · Whisper small");
    expect(button("Continue")!.disabled).toBe(false);
  });

  it("shows the progress of a download, Ready for the done phase, and the header only when it answers", async () => {
    const download = deferred();
    const native = await wizard({ models: json(models(false)), download_model: download.answer });
    await click(button("Continue"));
    expect(native.calls.find((c) => c.cmd === "download_model")!.args).toEqual({ id: "small" });
    emit("model-download", { id: "small", phase: "downloading", done: 52428800, total: 487601967 });
    await flushPromises();
    expect(byTestId("model-state")!.textContent).toBe("11%");
    expect(byTestId("progress-line")!.textContent).toContain("50 MB of 465 MB");
    expect(byTestId("progress-line")!.textContent).toContain("Downloading");
    emit("model-download", { id: "small", phase: "done", done: 487601967, total: 487601967 });
    await flushPromises();
    expect(byTestId("progress-line")!.textContent).toContain("Ready");
    expect(byTestId("model-state")!.textContent).toBe("100%");
    expect(button("Continue")!.disabled).toBe(true);
    download.resolve("null");
    await flushPromises();
    expect(byTestId("model-state")!.textContent).toBe("Ready");
  });

  it("shows a failed download with its text and tries again", async () => {
    let attempts = 0;
    await wizard({
      models: json(models(false)),
      download_model: () => {
        attempts += 1;
        if (attempts === 1) throw new Error("download_failed: host unreachable");
        return "null";
      },
    });
    await click(button("Continue"));
    expect(byTestId("download-error")!.textContent).toBe("The download did not work: download_failed: host unreachable");
    await click(button("Try again"));
    expect(byTestId("download-error")).toBeNull();
    expect(byTestId("model-state")!.textContent).toBe("Ready");
  });

  const phase = () => byTestId("progress-line")!.lastElementChild!.textContent;
  it.each([
    ["en", "0 MB of 465 MB", "Download failed", "The download did not work: download_failed: host unreachable", "Downloading"],
    ["nl", "0 MB van 465 MB", "Downloaden mislukt", "Het downloaden lukte niet: download_failed: host unreachable", "Bezig met downloaden"],
  ])("in %s a download that fails after its first progress says so beside the kept progress", async (locale, of, failed, error, downloading) => {
    const first = deferred();
    let attempts = 0;
    await wizard(
      {
        models: json(models(false)),
        download_model: () => (++attempts === 1 ? first.promise : new Promise(() => {})),
      },
      { uiLanguage: locale },
    );
    await click(document.querySelector("footer button"));
    emit("model-download", { id: "small", phase: "downloading", done: 0, total: 487601967 });
    await flushPromises();
    expect(phase()).toBe(downloading);
    first.reject(new Error("download_failed: host unreachable"));
    await flushPromises();
    expect(byTestId("progress-line")!.textContent).toContain(of);
    expect(phase()).toBe(failed);
    expect(byTestId("download-error")!.textContent).toBe(error);
    expect(byTestId("model-state")!.textContent).toBe("0%");
    await click(document.querySelector('[role="alert"] button'));
    expect(attempts).toBe(2);
    expect(byTestId("download-error")).toBeNull();
    expect(phase()).toBe(downloading);
  });

  it("a failing model list starts nothing and shows no failure", async () => {
    const native = await wizard({ models: fail("data folder: none") });
    await click(button("Continue"));
    expect(byTestId("model-state")!.textContent).toBe("0%");
    expect(byTestId("download-error")).toBeNull();
    expect(commands(native)).not.toContain("download_model");
  });
});

describe("Onboarding, AI and try", () => {
  async function toStepThree(settings = {}, answers: Record<string, Answer> = {}) {
    const native = await wizard(answers, settings);
    await click(button("Continue"));
    await click(button("Continue"));
    return native;
  }

  it("offers Skip without a provider and Continue with one", async () => {
    await toStepThree();
    expect(button("Skip")).not.toBeNull();
    emit("settings-changed", defaultSettings({ provider: "groq" }));
    await flushPromises();
    expect(button("Skip")).toBeNull();
    expect(button("Continue")).not.toBeNull();
  });

  it("shows the hold key, and finishing saves onboarded and swaps in the settings view", async () => {
    const native = await toStepThree();
    await click(button("Skip"));
    expect([...document.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Alt", "Space"]);
    expect(document.activeElement?.tagName).toBe("TEXTAREA");
    await click(button("Finish"));
    const saved = native.calls.find((c) => c.cmd === "save_settings")!.args.settings as Record<string, unknown>;
    expect(saved.onboarded).toBe(true);
    expect(byTestId("view-onboarding")).toBeNull();
  });

  it("stays on the last step when the save fails, and shows no key caps without a hotkey", async () => {
    await toStepThree({ hotkey: "" }, { save_settings: fail("settings: disk full") });
    await click(button("Skip"));
    expect(document.querySelectorAll("kbd").length).toBe(0);
    await click(button("Finish"));
    expect(byTestId("view-onboarding")).not.toBeNull();
    expect(button("Finish")).not.toBeNull();
  });
});
