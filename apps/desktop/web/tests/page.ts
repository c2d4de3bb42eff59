import { vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { startPage } from "../src/start";
import { SUBSCRIBE, installFakeNative, type Answer } from "./fake-native";

let app: ReturnType<typeof startPage> | null = null;

/** Mounts the whole page for one window against a fake native side. */
export async function mountPage(label: string, answers: Record<string, Answer>) {
  vi.spyOn(console, "info").mockImplementation(() => {});
  // jsdom lays nothing out, and has no scrolling into view.
  if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};
  const native = installFakeNative({ ...SUBSCRIBE, ...answers }, label);
  document.body.innerHTML = '<div id="app"></div>';
  app = startPage("#app");
  await flushPromises();
  return native;
}

export function unmountPage() {
  app?.unmount();
  app = null;
  document.body.innerHTML = "";
  document.documentElement.className = "";
  delete window.webkit;
  delete window.__velmora__;
  vi.restoreAllMocks();
}

export const byTestId = <T extends Element = HTMLElement>(id: string) =>
  document.querySelector<T>(`[data-testid="${id}"]`);

export function button(text: string): HTMLButtonElement | null {
  return (
    [...document.querySelectorAll<HTMLButtonElement>("button")].find(
      (b) => b.textContent!.trim() === text || b.getAttribute("aria-label") === text,
    ) ?? null
  );
}

export async function click(target: Element | null) {
  if (!target) throw new Error("nothing to click");
  (target as HTMLElement).click();
  await flushPromises();
}

export const text = () => document.body.textContent!.replace(/\s+/g, " ");

export const commands = (native: { calls: { cmd: string }[] }) =>
  native.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event"));
