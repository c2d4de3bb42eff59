// The page's only way to the native side. The shell injects `window.__velmora__`
// (the window label) before any script runs and answers every
// `webkit.messageHandlers.velmora.postMessage({cmd, args})` with a promise:
// JSON text, raw bytes (an object {base64}), or a rejection carrying a plain-text failure.
// Events come back through `window.__velmora_dispatch__(name, payload)`.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

interface CommandMessage {
  cmd: string;
  args: Record<string, unknown>;
}

interface NativeHandler {
  postMessage(message: CommandMessage): Promise<unknown>;
}

declare global {
  interface Window {
    __velmora__?: { readonly label?: string };
    __velmora_dispatch__?: (event: string, payload: unknown) => void;
    webkit?: { messageHandlers?: { velmora?: NativeHandler } };
  }
}

// Shell commands go through the same allow-list as everything else; these keys are
// the ones it grants to the program's windows.
export const SHELL_COMMANDS = {
  listen: "plugin:event|listen",
  unlisten: "plugin:event|unlisten",
  startDragging: "plugin:window|start_dragging",
  close: "plugin:window|close",
  hide: "plugin:window|hide",
} as const;

/**
 * Settles once `call` has, whatever its outcome. Every failure the page drops goes through
 * here, and each is one the page drops by rule: there is nowhere to show it, or something
 * else tells the outcome (the store's `error`, "update-state", the next permission status, a
 * picture that stays as it was). Any other failure is shown or passed on.
 */
export function ignoreFailure(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => undefined,
    () => undefined,
  );
}

export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function decodeAnswer(answer: unknown): unknown {
  // Raw-byte answers arrive as {base64: "..."}; JSON answers always as text.
  if (answer && typeof answer === "object" && typeof (answer as { base64?: unknown }).base64 === "string") {
    return fromBase64((answer as { base64: string }).base64);
  }
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) {
    return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  }
  if (typeof answer === "string") return answer === "" ? null : JSON.parse(answer);
  return answer ?? null;
}

// WebKit's message handler never answers a message that holds a reactive proxy, and it
// cannot copy every value; the native side reads JSON anyway. So every command carries a
// plain JSON copy of what the caller handed over, whatever that was.
function plainArgs(cmd: string, args: Record<string, unknown>): Record<string, unknown> {
  try {
    return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
  } catch (reason) {
    throw `${cmd}: arguments are not JSON: ${failureText(reason)}`;
  }
}

/** Calls one command; resolves with its answer, rejects with its failure as text. */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const message: CommandMessage = { cmd, args: plainArgs(cmd, args) };
  let answer: unknown;
  try {
    const handler = window.webkit?.messageHandlers?.velmora;
    if (!handler) throw new Error("no native bridge in this window");
    answer = await handler.postMessage(message);
  } catch (reason) {
    throw failureText(reason);
  }
  try {
    return decodeAnswer(answer) as T;
  } catch (reason) {
    throw `${cmd}: unreadable answer: ${failureText(reason)}`;
  }
}

const listeners = new Map<string, Set<EventHandler>>();

function dispatch(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

function forget(event: string, handler: EventHandler): boolean {
  const handlers = listeners.get(event);
  if (!handlers || !handlers.delete(handler)) return false;
  if (handlers.size > 0) return false;
  listeners.delete(event);
  return true;
}

/**
 * Starts listening for one event. The handler is registered before the native side
 * is asked, so an unlisten of another handler in between never drops the
 * subscription. Resolves with the function that stops listening.
 */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  const wrapped: EventHandler = (payload) => handler(payload);
  let handlers = listeners.get(event);
  if (!handlers) listeners.set(event, (handlers = new Set()));
  handlers.add(wrapped);
  try {
    await invoke(SHELL_COMMANDS.listen, { event });
  } catch (failure) {
    forget(event, wrapped);
    throw failure;
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    if (forget(event, wrapped)) void ignoreFailure(invoke(SHELL_COMMANDS.unlisten, { event }));
  };
}

/** The label of the window this page runs in, as the native side set it. */
export function windowLabel(): string {
  return window.__velmora__?.label ?? "";
}

export function startDragging(): Promise<void> {
  return invoke<void>(SHELL_COMMANDS.startDragging);
}

export function closeWindow(): Promise<void> {
  return invoke<void>(SHELL_COMMANDS.close);
}

export function hideWindow(): Promise<void> {
  return invoke<void>(SHELL_COMMANDS.hide);
}

/** Installs the dispatch function the native side calls to deliver events. */
export function installEventDispatch(): void {
  Object.defineProperty(window, "__velmora_dispatch__", {
    value: dispatch,
    writable: false,
    configurable: true,
  });
}

installEventDispatch();
