import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { NOTHING_LISTED, defaultSettings, deferred, fail, json, type Answer } from "./fake-native";
import { button, byTestId, click, mountPage, unmountPage } from "./page";

afterEach(unmountPage);

const row = (id: string, name: string, over: Record<string, unknown> = {}) => ({
  id, name, format: "openAi", address: "", needsKey: true, local: false, suggested: "", keySaved: false, ...over,
});
const PROVIDERS = [
  row("anthropic", "Anthropic", { format: "anthropic", suggested: "claude-haiku-5-5", keySaved: true, address: "https://api.anthropic.com" }),
  row("groq", "Groq", { keySaved: true }),
  row("openai", "OpenAI"),
  row("ollama", "Ollama", { needsKey: false, local: true, address: "http://localhost:11434/v1" }),
  row("custom", "Custom (OpenAI-compatible)", { needsKey: false }),
];

type Native = Awaited<ReturnType<typeof mountPage>>;
let current: Record<string, unknown>;

/** The AI section of the settings view, with a native side that keeps the saved record. */
async function panel(over: Record<string, unknown> = {}, answers: Record<string, Answer> = {}) {
  current = defaultSettings({ onboarded: true, ...over });
  const native = await mountPage("main", {
    get_settings: () => JSON.stringify(current),
    save_settings: (args) => {
      current = args.settings as Record<string, unknown>;
      return "null";
    },
    ...NOTHING_LISTED,
    ai_providers: json(PROVIDERS),
    ai_models: json(["claude-haiku-5-5", "claude-sonnet-5"]),
    ...answers,
  });
  await click(byTestId("nav-ai"));
  return native;
}
const calls = (native: Native, cmd: string) => native.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const el = <T extends Element>(sel: string) => document.querySelector<T>(sel)!;
async function pick(sel: string, value: string) {
  const select = el<HTMLSelectElement>(sel);
  select.value = value;
  select.dispatchEvent(new Event("change"));
  await flushPromises();
}
async function commit(sel: string, value: string) {
  const input = el<HTMLInputElement>(sel);
  input.value = value;
  input.dispatchEvent(new Event("change"));
  await flushPromises();
}
const options = (sel: string) => [...el<HTMLSelectElement>(sel).options].map((o) => o.textContent!.trim());

describe("AI provider panel", () => {
  it("lists None first and local services with their note; nothing below without a provider", async () => {
    await panel();
    expect(options("#ai-provider")).toEqual(["None (text as heard)", "Anthropic", "Groq", "OpenAI", "Ollama (on this computer)", "Custom (OpenAI-compatible)"]);
    expect(byTestId("model-block")).toBeNull();
  });

  it("a provider with a suggested model writes it at once and shows it selected when offered", async () => {
    const native = await panel();
    await pick("#ai-provider", "anthropic");
    expect(current).toMatchObject({ provider: "anthropic", aiModel: "claude-haiku-5-5", aiAddress: "" });
    expect(calls(native, "ai_models").at(-1)).toEqual({ provider: "anthropic", address: "" });
    expect(el<HTMLSelectElement>("#ai-model").value).toBe("claude-haiku-5-5");
    expect(options("#ai-model")).toEqual(["claude-haiku-5-5", "claude-sonnet-5", "Another model…"]);
  });

  it("a suggested model the service does not offer shows as typed", async () => {
    await panel({}, { ai_models: json(["claude-sonnet-5"]) });
    await pick("#ai-provider", "anthropic");
    expect(el<HTMLInputElement>("#ai-model").tagName).toBe("INPUT");
    expect(el<HTMLInputElement>("#ai-model").value).toBe("claude-haiku-5-5");
  });

  it("without a suggested model nothing is picked and the list asks for one", async () => {
    await panel({}, { ai_models: json(["llama-4", "qwen-3"]) });
    await pick("#ai-provider", "groq");
    expect(current.aiModel).toBe("");
    expect(options("#ai-model")[0]).toBe("Pick or type a model");
    expect(el<HTMLSelectElement>("#ai-model").options[0].disabled).toBe(true);
    expect(button("Try it")!.disabled).toBe(true);
    await pick("#ai-model", "qwen-3");
    expect(current.aiModel).toBe("qwen-3");
    expect(options("#ai-model")).toEqual(["llama-4", "qwen-3", "Another model…"]);
  });

  it("picks the suggested model automatically when the setting is empty", async () => {
    const native = await panel({ provider: "anthropic", aiModel: "" });
    expect(calls(native, "save_settings").at(-1)!.settings).toMatchObject({ aiModel: "claude-haiku-5-5" });
  });

  it("needs a saved key before fetching models, and saves the key as typed", async () => {
    let providers = PROVIDERS;
    const native = await panel({}, { ai_providers: () => JSON.stringify(providers), ai_key_set: json(null), ai_models: json(["gpt-5-mini"]) });
    await pick("#ai-provider", "openai");
    expect(calls(native, "ai_models")).toEqual([]);
    expect(el<HTMLInputElement>("#ai-model").tagName).toBe("INPUT");
    const key = el<HTMLInputElement>('[data-testid="key-block"] input');
    expect(key.type).toBe("password");
    expect(key.placeholder).toBe("Paste your key here");
    key.value = "  sk-test  ";
    key.dispatchEvent(new Event("input"));
    await flushPromises();
    providers = PROVIDERS.map((p) => (p.id === "openai" ? { ...p, keySaved: true } : p));
    await click(button("Save"));
    expect(calls(native, "ai_key_set")).toEqual([{ provider: "openai", key: "  sk-test  " }]);
    expect(byTestId("key-block")!.textContent).toContain("Key saved");
    expect(calls(native, "ai_models")).toEqual([{ provider: "openai", address: "" }]);
  });

  it("a failed key save keeps the typed key", async () => {
    await panel({}, { ai_key_set: fail("key store: locked") });
    await pick("#ai-provider", "openai");
    const key = el<HTMLInputElement>('[data-testid="key-block"] input');
    key.value = "sk-x";
    key.dispatchEvent(new Event("input"));
    await click(button("Save"));
    expect(el<HTMLInputElement>('[data-testid="key-block"] input').value).toBe("sk-x");
    expect(button("Save")!.disabled).toBe(false);
  });

  it("removing the key reloads the rows and empties the model list without fetching", async () => {
    let providers = PROVIDERS;
    const native = await panel({ provider: "groq", aiModel: "llama-4" }, {
      ai_providers: () => JSON.stringify(providers), ai_key_remove: json(null), ai_models: json(["llama-4"]),
    });
    expect(el("#ai-model").tagName).toBe("SELECT");
    providers = PROVIDERS.map((p) => (p.id === "groq" ? { ...p, keySaved: false } : p));
    const fetched = calls(native, "ai_models").length;
    await click(button("Remove"));
    expect(calls(native, "ai_key_remove")).toEqual([{ provider: "groq" }]);
    expect(calls(native, "ai_models").length).toBe(fetched);
    expect(el("#ai-model").tagName).toBe("INPUT");
  });

  it("custom: optional key, address placeholder, no fetch until an address is set", async () => {
    const native = await panel({}, { ai_models: json(["local-model"]) });
    await pick("#ai-provider", "custom");
    expect(el<HTMLInputElement>('[data-testid="key-block"] input').placeholder).toBe("Key (only if your server asks for one)");
    expect(el<HTMLInputElement>("#ai-address").placeholder).toBe("http://localhost:8080/v1");
    expect(calls(native, "ai_models")).toEqual([]);
    await commit("#ai-address", "  http://10.0.0.5:8000/v1 ");
    expect(current.aiAddress).toBe("http://10.0.0.5:8000/v1");
    expect(calls(native, "ai_models")).toEqual([{ provider: "custom", address: "http://10.0.0.5:8000/v1" }]);
  });

  it("a local service has no key block, its default address as placeholder and the local note", async () => {
    await panel({ provider: "ollama" }, { ai_models: json([]) });
    expect(byTestId("key-block")).toBeNull();
    expect(el<HTMLInputElement>("#ai-address").placeholder).toBe("http://localhost:11434/v1");
    expect(byTestId("ai-privacy")!.textContent!.trim()).toBe("Everything stays on this computer: your voice and your text.");
  });

  it("Another model turns the list into an input, and Refresh turns it back when the model is listed", async () => {
    await panel({ provider: "anthropic", aiModel: "claude-sonnet-5" });
    await pick("#ai-model", "\u0000other");
    expect(el<HTMLInputElement>("#ai-model").tagName).toBe("INPUT");
    expect(el<HTMLInputElement>("#ai-model").value).toBe("claude-sonnet-5");
    await click(button("Refresh"));
    expect(el("#ai-model").tagName).toBe("SELECT");
  });

  it.each([
    ["badKey", "The service does not accept this key. Check it and save it again."],
    ["offline", "Cannot reach the service. Is it running, and is the address right?"],
    ["failed", "That did not work. Try another model or try again in a moment."],
    ["something else", "That did not work. Try another model or try again in a moment."],
  ])("a model list failing with %s shows its problem and leaves a free-text input", async (code, textShown) => {
    await panel({ provider: "groq", aiModel: "x" }, { ai_models: fail(code) });
    expect(byTestId("ai-problem")!.textContent).toBe(textShown);
    expect(el("#ai-model").tagName).toBe("INPUT");
  });

  it("tries the sample in the interface language and shows the time and the text", async () => {
    const native = await panel({ provider: "anthropic", aiModel: "claude-haiku-5-5", uiLanguage: "nl" }, {
      ai_test: json({ text: "Ja, dus ik dacht dat we dinsdag kunnen afspreken.", ms: 812 }),
    });
    await click(button("Uitproberen"));
    expect(calls(native, "ai_test")).toEqual([{
      provider: "anthropic", address: "", model: "claude-haiku-5-5",
      sample: "uhm ja dus ik dacht eh dat we dinsdag kunnen afspreken bij het kantoor in delft",
    }]);
    expect(byTestId("test-time")!.textContent).toBe("812 ms");
    expect(byTestId("test-result")!.textContent).toContain("Ja, dus ik dacht");
  });

  it("drops a model list that arrives after another provider was chosen", async () => {
    const slow = deferred();
    await panel({}, {
      ai_models: (args) => (args.provider === "groq" ? slow.promise : JSON.stringify(["claude-haiku-5-5"])),
    });
    await pick("#ai-provider", "groq");
    await pick("#ai-provider", "anthropic");
    slow.resolve(JSON.stringify(["llama-4"]));
    await flushPromises();
    expect(options("#ai-model")).toEqual(["claude-haiku-5-5", "Another model…"]);
  });

  it("None writes all three empty and hides the rest", async () => {
    await panel({ provider: "groq", aiModel: "llama-4", aiAddress: "http://x" });
    await pick("#ai-provider", "");
    expect(current).toMatchObject({ provider: "", aiModel: "", aiAddress: "" });
    expect(byTestId("model-block")).toBeNull();
  });
});
