import { vi } from "vitest";
import { isProxy } from "vue";

export type Answer = (args: Record<string, unknown>) => unknown;

/** Whether a reactive proxy of the page sits anywhere in a value. */
export function holdsProxy(value: unknown, seen = new Set<object>()): boolean {
  if (value === null || typeof value !== "object") return false;
  if (isProxy(value)) return true;
  if (seen.has(value)) return false;
  seen.add(value);
  return Object.values(value).some((inner) => holdsProxy(inner, seen));
}

/** WebKitGTK's message handler: a message holding a proxy is taken and never answered. */
export const NEVER_ANSWERED = new Promise<never>(() => {});

/**
 * A stand-in for the shell's message handler: per-command answers, recorded calls. Like the
 * real one it never answers a message that holds a proxy.
 */
export function installFakeNative(answers: Record<string, Answer> = {}, label?: string) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const postMessage = vi.fn(async (message: { cmd: string; args: Record<string, unknown> }) => {
    calls.push(message);
    if (holdsProxy(message)) return NEVER_ANSWERED;
    const answer = answers[message.cmd];
    if (!answer) throw new Error(`Command ${message.cmd} not found`);
    return answer(message.args);
  });
  window.webkit = { messageHandlers: { velmora: { postMessage } } };
  if (label === undefined) delete window.__velmora__;
  else window.__velmora__ = { label };
  return { calls, postMessage };
}

export const json = (value: unknown): Answer => () => JSON.stringify(value);

export function emit(event: string, payload: unknown) {
  window.__velmora_dispatch__!(event, payload);
}

export const SUBSCRIBE: Record<string, Answer> = {
  "plugin:event|listen": json(null),
  "plugin:event|unlisten": json(null),
};

/** What the settings view loads beside the settings, on a machine with nothing to list. */
export const NOTHING_LISTED: Record<string, Answer> = {
  microphones: json([]),
  models: json([]),
  languages: json([]),
  term_lists: json([]),
  last_dictation: json(null),
  update_state: json({ available: null, notes: null, phase: "", error: null }),
};

/** A complete settings record with the native side's defaults. */
export function defaultSettings(over: Record<string, unknown> = {}) {
  return {
    onboarded: false,
    hotkey: "Ctrl+Alt+Space",
    toggleKey: "",
    mode: "hold",
    microphone: null,
    language: "auto",
    uiLanguage: "",
    correct: true,
    provider: "",
    aiModel: "",
    aiAddress: "",
    enterDefault: false,
    appRules: [
      { id: "com.apple.Terminal", name: "Terminal", enter: true },
      { id: "code.exe", name: "VS Code", enter: false },
    ],
    flipKey: "Ctrl+Alt+Enter",
    feedbackKey: "Ctrl+Shift+KeyP",
    model: "small",
    launchAtLogin: false,
    recentApps: [],
    words: [],
    disabledLists: [],
    disabledTerms: [],
    ...over,
  };
}

/** An answer that waits until the test releases it. */
export function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject, answer: (() => promise) as Answer };
}

export const fail = (text: string): Answer => () => {
  throw new Error(text);
};

/** A raw-byte answer as the native side sends it: the bytes in base64. */
export function bytesAnswer(bytes: number[]): { base64: string } {
  return { base64: btoa(String.fromCharCode(...bytes)) };
}
