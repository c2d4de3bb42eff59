import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { addWords, matchingTerms } from "../src/word-lists";
import { defaultSettings, json } from "./fake-native";
import { button, byTestId, click, mountPage, text, unmountPage } from "./page";

afterEach(unmountPage);

describe("addWords", () => {
  const forty = "x".repeat(40);
  it.each([
    ["separators, inner spaces and a case-insensitive repeat", [], "Brumo; Van  der Berg, n8n, BRUMO", ["Brumo", "Van der Berg", "n8n"]],
    ["41 characters dropped, 40 kept", [], `${forty}y, ${forty}`, [forty]],
    ["blank pieces dropped", ["a"], " , ;\n ", ["a"]],
    ["an existing word in other case is not added", ["JavaScript"], "javascript", ["JavaScript"]],
    ["line feeds separate too", [], "a\nb", ["a", "b"]],
  ])("%s", (_name, words, input, expected) => {
    expect(addWords(words as string[], input as string)).toEqual(expected);
  });

  it("with 98 words keeps only the first two of five new ones", () => {
    const words = Array.from({ length: 98 }, (_, i) => `w${i}`);
    const result = addWords(words, "n1, n2, n3, n4, n5");
    expect(result.length).toBe(100);
    expect(result.slice(-2)).toEqual(["n1", "n2"]);
  });
});

describe("matchingTerms", () => {
  const list = { id: "products", language: false, terms: [
    { term: "Gmail", aliases: ["G mail"] },
    { term: "Outlook", aliases: ["out look", "Hotmail"] },
    { term: "Slack", aliases: [] },
  ] };
  it.each([
    ["", ["Gmail", "Outlook", "Slack"]],
    ["  MAIL ", ["Gmail", "Outlook"]],
    ["slack", ["Slack"]],
    ["zzz", []],
  ])("filter %j", (filter, terms) => {
    expect(matchingTerms(list, filter).map((t) => t.term)).toEqual(terms);
  });
});

const LISTS = [
  { id: "tech", language: false, terms: [{ term: "JavaScript", aliases: ["java script"] }, { term: "n8n", aliases: [] }] },
  { id: "nl", language: true, terms: [{ term: "Rabobank", aliases: [] }] },
];

async function page(over: Record<string, unknown> = {}) {
  const native = await mountPage("main", {
    get_settings: json(defaultSettings({ onboarded: true, ...over })),
    save_settings: json(null),
    microphones: json([]),
    models: json([]),
    languages: json([]),
    term_lists: json(LISTS),
    last_dictation: json(null),
    update_state: json({ available: null, notes: null, phase: "", error: null }),
  });
  await click(byTestId("nav-text"));
  return native;
}
const lastSave = (native: { calls: { cmd: string; args: Record<string, unknown> }[] }) =>
  native.calls.filter((c) => c.cmd === "save_settings").at(-1)?.args.settings as Record<string, unknown>;

describe("word list page", () => {
  async function type(value: string) {
    const input = document.querySelector<HTMLInputElement>("#word-input")!;
    input.value = value;
    input.dispatchEvent(new Event("input"));
    await flushPromises();
  }

  it("adds words, empties the input, removes one exactly", async () => {
    const native = await page({ words: ["Brumo"] });
    await click(button("Edit"));
    expect(document.querySelector("#word-input")!.getAttribute("maxlength")).toBe("400");
    expect(button("Add")!.disabled).toBe(true);
    await type("  ");
    expect(button("Add")!.disabled).toBe(true);
    await type("n8n, brumo");
    document.querySelector("form")!.dispatchEvent(new Event("submit"));
    await flushPromises();
    expect(lastSave(native).words).toEqual(["Brumo", "n8n"]);
    expect(document.querySelector<HTMLInputElement>("#word-input")!.value).toBe("");
    expect(byTestId("word-count")!.textContent).toBe("2 of 100");
    await click(button("Remove Brumo"));
    expect(lastSave(native).words).toEqual(["n8n"]);
  });

  it("cannot add at 100 words, and the input survives leaving the page", async () => {
    await page({ words: Array.from({ length: 100 }, (_, i) => `w${i}`) });
    await click(button("Edit"));
    await type("more");
    expect(button("Add")!.disabled).toBe(true);
    await click(button("Back to Text"));
    await click(button("Edit"));
    expect(document.querySelector<HTMLInputElement>("#word-input")!.value).toBe("more");
  });
});

describe("term list page", () => {
  it("names the lists and counts their terms", async () => {
    await page({ disabledTerms: ["tech:n8n"] });
    await click(button("View"));
    const summaries = [...document.querySelectorAll('[data-testid="list-summary"]')].map((e) => e.textContent);
    expect(summaries).toEqual(["2 terms, 1 off", "When you speak Dutch · 1 term"]);
    expect(byTestId("list-tech")!.textContent).toContain("IT and software");
  });

  it("switching a list off appends it; its chips are disabled and its terms kept", async () => {
    const native = await page({ disabledLists: ["nl"], disabledTerms: ["tech:n8n"] });
    await click(button("View"));
    await click(document.querySelector('[role="switch"][aria-label="IT and software"]'));
    expect(lastSave(native).disabledLists).toEqual(["nl", "tech"]);
    expect(lastSave(native).disabledTerms).toEqual(["tech:n8n"]);
    await click(button("Show terms"));
    expect(text()).toContain("This list is off. Turn it on to choose terms.");
    expect([...document.querySelectorAll<HTMLButtonElement>('[data-testid="term-chip"]')].every((c) => c.disabled)).toBe(true);
  });

  it("a chip turns its term off and on, keeping its case", async () => {
    const native = await page({ disabledTerms: ["nl:Rabobank"] });
    await click(button("View"));
    await click(byTestId("list-tech")!.querySelector("[aria-expanded]"));
    const chip = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="term-chip"]')].find((c) => c.textContent!.trim() === "JavaScript")!;
    expect(chip().getAttribute("title")).toBe("Also heard as: java script");
    await click(chip());
    expect(lastSave(native).disabledTerms).toEqual(["nl:Rabobank", "tech:JavaScript"]);
    expect(chip().getAttribute("aria-pressed")).toBe("false");
    await click(chip());
    expect(lastSave(native).disabledTerms).toEqual(["nl:Rabobank"]);
  });

  it("expanding another list collapses the first and empties the filter", async () => {
    await page();
    await click(button("View"));
    await click(byTestId("list-tech")!.querySelector("[aria-expanded]"));
    const filter = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    filter.value = "zzz";
    filter.dispatchEvent(new Event("input"));
    await flushPromises();
    expect(text()).toContain("No term matches.");
    await click(byTestId("list-nl")!.querySelector("[aria-expanded]"));
    expect(document.querySelectorAll('[data-testid="list-panel"]').length).toBe(1);
    expect(byTestId("list-nl")!.querySelector('[data-testid="list-panel"]')).not.toBeNull();
    expect(document.querySelector<HTMLInputElement>('input[type="search"]')!.value).toBe("");
  });

  it("restores one list in a single write and leaves the others; restore all clears both", async () => {
    const native = await page({ disabledLists: ["tech", "nl"], disabledTerms: ["tech:n8n", "nl:Rabobank"] });
    await click(button("View"));
    await click(byTestId("list-tech")!.querySelector("[aria-expanded]"));
    const before = native.calls.filter((c) => c.cmd === "save_settings").length;
    await click(button("Restore defaults"));
    expect(native.calls.filter((c) => c.cmd === "save_settings").length).toBe(before + 1);
    expect(lastSave(native).disabledLists).toEqual(["nl"]);
    expect(lastSave(native).disabledTerms).toEqual(["nl:Rabobank"]);
    expect(button("Restore defaults")).toBeNull();
    await click(button("Restore all defaults"));
    expect(lastSave(native).disabledLists).toEqual([]);
    expect(lastSave(native).disabledTerms).toEqual([]);
    expect(button("Restore all defaults")!.disabled).toBe(true);
  });

  it("Open word list leads to the word page", async () => {
    await page();
    await click(button("View"));
    await click(button("Open word list"));
    expect(byTestId("heading")!.textContent).toBe("Word list");
  });
});
