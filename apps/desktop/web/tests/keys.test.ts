import { describe, expect, it } from "vitest";
import { keycap_labels, shortcut_from_key_event } from "../src/keys";

const key = (code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
  ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe("shortcut_from_key_event", () => {
  it.each([
    ["Shift alone", key("ShiftLeft", { shiftKey: true }), null],
    ["Ctrl held with right Ctrl", key("ControlRight", { ctrlKey: true }), null],
    ["a letter alone", key("KeyA"), null],
    ["Ctrl+Shift+P", key("KeyP", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+KeyP"],
    ["Win+1", key("Digit1", { metaKey: true }), "Super+Digit1"],
    ["all modifiers in fixed order", key("Space", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), "Ctrl+Alt+Shift+Super+Space"],
  ])("%s", (_name, event, expected) => {
    expect(shortcut_from_key_event(event)).toBe(expected);
  });
});

describe("keycap_labels", () => {
  const caps = (text: string, mac: boolean) => keycap_labels(text, mac);
  it.each([
    ["Ctrl+Alt+Space", false, [["Ctrl", "Ctrl"], ["Alt", "Alt"], ["Space", "Space"]]],
    ["Super+Escape", false, [["Win", "Win"], ["Esc", "Esc"]]],
    ["Ctrl+Numpad7", false, [["Ctrl", "Ctrl"], ["Num 7", "Num 7"]]],
    ["Ctrl+Slash", false, [["Ctrl", "Ctrl"], ["/", "Slash"]]],
    ["Ctrl+Shift+KeyP", false, [["Ctrl", "Ctrl"], ["Shift", "Shift"], ["P", "P"]]],
    ["Alt+Digit3+F9+NumpadAdd", false, [["Alt", "Alt"], ["3", "3"], ["F9", "F9"], ["NumpadAdd", "NumpadAdd"]]],
    ["Ctrl+Delete+Backspace", false, [["Ctrl", "Ctrl"], ["Del", "Del"], ["Backspace", "Backspace"]]],
    ["", false, []],
    ["+++", false, []],
    ["Ctrl+Alt+Space", true, [["⌃", "Control"], ["⌥", "Option"], ["Space", "Space"]]],
    ["Super+Backspace", true, [["⌘", "Command"], ["⌫", "Delete"]]],
  ])("%s (mac %s)", (text, mac, expected) => {
    expect(caps(text, mac).map((c) => [c.label, c.name])).toEqual(expected);
  });
});
