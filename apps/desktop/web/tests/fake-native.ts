import { vi } from "vitest";

export type Answer = (args: Record<string, unknown>) => unknown;

/** A stand-in for the shell's message handler: per-command answers, recorded calls. */
export function installFakeNative(answers: Record<string, Answer> = {}, label?: string) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const postMessage = vi.fn(async (message: { cmd: string; args: Record<string, unknown> }) => {
    calls.push(message);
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
