const platform = typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
export const IS_MAC = /mac/i.test(platform);
export const IS_WINDOWS = /win/i.test(platform);

export const MODIFIER_KEY_CODES = [
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
];

export const MAC_KEY_SYMBOLS: Record<string, string> = {
  Ctrl: "⌃",
  Alt: "⌥",
  Shift: "⇧",
  Super: "⌘",
  Fn: "fn",
  Enter: "↩",
  Backspace: "⌫",
  Delete: "⌦",
  Tab: "⇥",
  Escape: "⎋",
  CapsLock: "⇪",
};
export const MAC_KEY_NAMES: Record<string, string> = {
  Ctrl: "Control",
  Alt: "Option",
  Shift: "Shift",
  Super: "Command",
  Fn: "Fn",
  Enter: "Return",
  Backspace: "Delete",
  Delete: "Forward Delete",
  Tab: "Tab",
  Escape: "Escape",
  CapsLock: "Caps Lock",
};
export const PC_KEY_NAMES: Record<string, string> = {
  Super: "Win",
  Backspace: "Backspace",
  Delete: "Del",
  Escape: "Esc",
};
export const KEY_SYMBOLS: Record<string, string> = {
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  IntlBackslash: "§",
};

type KeyEventLike = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/** The shortcut text of a key-down, or null for a bare key or a bare modifier. */
export function shortcut_from_key_event(event: KeyEventLike): string | null {
  if (MODIFIER_KEY_CODES.includes(event.code)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Super");
  if (parts.length === 0) return null;
  parts.push(event.code);
  return parts.join("+");
}

function shorten(piece: string): string {
  let m = /^Key([A-Z])$/.exec(piece);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(piece);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(piece);
  if (m) return `Num ${m[1]}`;
  return piece;
}

const has = (table: Record<string, string>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key);

/** The key caps of a shortcut text: what is drawn and what it is called. */
export function keycap_labels(shortcut: string, mac: boolean): { label: string; name: string }[] {
  return shortcut
    .split("+")
    .filter((piece) => piece !== "")
    .map((piece) => {
      if (mac && has(MAC_KEY_SYMBOLS, piece)) {
        return { label: MAC_KEY_SYMBOLS[piece], name: MAC_KEY_NAMES[piece] };
      }
      if (!mac && has(PC_KEY_NAMES, piece)) {
        return { label: PC_KEY_NAMES[piece], name: PC_KEY_NAMES[piece] };
      }
      if (has(KEY_SYMBOLS, piece)) return { label: KEY_SYMBOLS[piece], name: piece };
      const short = shorten(piece);
      return { label: short, name: short };
    });
}
