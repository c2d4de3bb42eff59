import { describe, expect, it } from "vitest";
import { createI18n } from "vue-i18n";
import { MESSAGES } from "../src/messages";

function leaves(node: unknown, prefix = ""): string[] {
  if (typeof node === "string") return [prefix];
  return Object.entries(node as Record<string, unknown>).flatMap(([k, v]) =>
    leaves(v, prefix ? `${prefix}.${k}` : k),
  );
}

function lookup(locale: string) {
  const i18n = createI18n({ legacy: false, locale, fallbackLocale: "en", messages: MESSAGES, missingWarn: false, fallbackWarn: false });
  return i18n.global;
}

describe("MESSAGES", () => {
  it("has the same keys in both locales, each with a non-empty text", () => {
    expect(leaves(MESSAGES.nl).sort()).toEqual(leaves(MESSAGES.en).sort());
    for (const locale of [MESSAGES.en, MESSAGES.nl]) {
      for (const key of leaves(locale)) {
        const text = key.split(".").reduce((n: any, k) => n[k], locale);
        expect(text, key).not.toBe("");
      }
    }
  });

  it("uses only named placeholders and two-form plurals", () => {
    for (const key of leaves(MESSAGES.en)) {
      for (const locale of [MESSAGES.en, MESSAGES.nl]) {
        const text: string = key.split(".").reduce((n: any, k) => n[k], locale);
        expect(text, key).not.toMatch(/[@$%]\{|\{\d/);
        expect(text.split(" | ").length, key).toBeLessThanOrEqual(2);
      }
    }
  });

  it.each([
    ["en", "keys.space", {}, undefined, "Space"],
    ["nl", "keys.space", {}, undefined, "Spatie"],
    ["en", "overlay.words", { n: 1 }, 1, "1 word"],
    ["nl", "overlay.words", { n: 1 }, 1, "1 woord"],
    ["en", "overlay.words", { n: 0 }, 0, "0 words"],
    ["nl", "overlay.words", { n: 0 }, 0, "0 woorden"],
    ["en", "overlay.words", { n: 12 }, 12, "12 words"],
    ["nl", "overlay.words", { n: 12 }, 12, "12 woorden"],
    ["de", "common.continue", {}, undefined, "Continue"],
    ["nl", "app.title", {}, undefined, "Velmora"],
    ["en", "no.such.key", {}, undefined, "no.such.key"],
    ["nl", "onboarding.permissions.waiting", { what: "Microfoon" }, undefined, "Wacht op Microfoon"],
  ])("%s %s gives the right text", (locale, key, named, count, expected) => {
    const { t } = lookup(locale);
    const text = count === undefined ? t(key, named) : t(key, named, count);
    expect(text).toBe(expected);
  });
});

describe("MESSAGES size", () => {
  it.each([
    ["common", 1], ["app", 1], ["overlay", 22], ["onboarding", 32], ["settings", 126],
    ["keys", 1], ["feedback", 39], ["ai", 35],
  ])("group %s holds %d keys", (group, count) => {
    expect(leaves((MESSAGES.en as Record<string, unknown>)[group]).length).toBe(count);
  });
});

describe("every message", () => {
  const named = { n: 2, max: 100, name: "X", w: "X", what: "X", done: "1 MB", total: "2 MB", error: "E", version: "0.1.2", v: "0.2.0", on: 1, off: 1, language: "Dutch", a: "A", ms: 5 };
  it.each([["en"], ["nl"]])("renders in %s with its placeholders filled", (locale) => {
    const errors: unknown[] = [];
    const i18n = createI18n({ legacy: false, locale, fallbackLocale: "en", messages: MESSAGES, missingWarn: false, fallbackWarn: false, warnHtmlMessage: false });
    const { t } = i18n.global;
    for (const key of leaves(MESSAGES.en)) {
      let text = "";
      try {
        text = t(key, named, 2);
      } catch (error) {
        errors.push([key, error]);
      }
      expect(text, key).not.toBe(key);
      expect(text, key).not.toMatch(/[{}]/);
    }
    expect(errors).toEqual([]);
  });
});
