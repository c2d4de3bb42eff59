import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { startPage } from "../src/start";
import { systemUiLocale } from "../src/locale";
import { emit, installFakeNative, json } from "./fake-native";

let app: ReturnType<typeof startPage> | null = null;

afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = "";
  document.documentElement.className = "";
  delete window.webkit;
  delete window.__velmora__;
});

function mountFor(label: string | undefined, answers = {}) {
  const native = installFakeNative(
    {
      get_settings: json({ onboarded: false, uiLanguage: "" }),
      "plugin:event|listen": json(null),
      "plugin:event|unlisten": json(null),
      ...answers,
    },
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
    mountFor(label);
    await flushPromises();
    expect(byTestId(view)).not.toBeNull();
    expect(document.querySelectorAll("[data-testid^='view-']").length).toBe(1);
    expect(document.documentElement.classList.contains("overlay")).toBe(overlayClass);
    expect(byTestId("window-label")?.textContent).toBe(label ?? "");
  });
});

describe("bridge probe", () => {
  it.each([["main"], ["overlay"], ["feedback"]])(
    "in %s shows the settings answer and the last settings-changed payload",
    async (label) => {
      const native = mountFor(label);
      await flushPromises();
      expect(JSON.parse(byTestId("settings")!.textContent!)).toEqual({
        onboarded: false,
        uiLanguage: "",
      });
      expect(byTestId("settings-changed-none")).not.toBeNull();
      // The overlay also listens for its own states.
      const listens = label === "overlay" ? 2 : 1;
      expect(native.calls.map((c) => c.cmd)).toEqual([
        "get_settings",
        ...Array(listens).fill("plugin:event|listen"),
      ]);
      emit("settings-changed", { onboarded: true, n: 1 });
      emit("settings-changed", { onboarded: true, n: 2 });
      await flushPromises();
      expect(JSON.parse(byTestId("settings-changed")!.textContent!)).toEqual({
        onboarded: true,
        n: 2,
      });
    },
  );

  it("shows a failed command's text and still listens", async () => {
    mountFor("main", {
      get_settings: () => {
        throw new Error("settings: store unreadable");
      },
    });
    await flushPromises();
    expect(byTestId("settings")).toBeNull();
    expect(byTestId("settings-error")?.textContent).toBe("settings: store unreadable");
    expect(document.querySelector("[data-listening]")?.getAttribute("data-listening")).toBe(
      "listening",
    );
  });

  it("shows a refused subscription", async () => {
    mountFor("overlay", {
      "plugin:event|listen": () => {
        throw new Error("Command plugin:event|listen not allowed by ACL");
      },
    });
    await flushPromises();
    expect(byTestId("listen-error")?.textContent).toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
  });

  it("stops listening when the page is unmounted", async () => {
    const native = mountFor("main");
    await flushPromises();
    app!.unmount();
    app = null;
    expect(native.calls.at(-1)).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "settings-changed" },
    });
  });

  it("starts dragging the overlay on a primary-button press only", async () => {
    const native = mountFor("overlay", { "plugin:window|start_dragging": json(null) });
    await flushPromises();
    const pill = byTestId("view-overlay")!;
    pill.dispatchEvent(new MouseEvent("mousedown", { button: 2, bubbles: true }));
    pill.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true }));
    await flushPromises();
    expect(native.calls.filter((c) => c.cmd === "plugin:window|start_dragging").length).toBe(1);
  });
});

describe("systemUiLocale", () => {
  it.each([
    ["nl", "nl"],
    ["nl-BE", "nl"],
    ["NL-nl", "nl"],
    ["en-GB", "en"],
    ["de-DE", "en"],
    ["", "en"],
  ])("%s gives %s", (language, locale) => {
    expect(systemUiLocale(language)).toBe(locale);
  });
});
