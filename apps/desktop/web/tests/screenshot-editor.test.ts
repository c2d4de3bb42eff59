import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createI18n } from "vue-i18n";
import ScreenshotEditor from "../src/components/ScreenshotEditor.vue";
import { MESSAGES } from "../src/messages";
import { settle, stubCanvas } from "./canvas-stub";

let wrapper: ReturnType<typeof mount> | null = null;
beforeEach(() => {
  if (!("setPointerCapture" in HTMLElement.prototype)) {
    Object.assign(HTMLElement.prototype, { setPointerCapture() {} });
  }
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
});

async function editor() {
  stubCanvas({ width: 1024, height: 512 });
  const onChange = vi.fn();
  const onPending = vi.fn();
  const i18n = createI18n({ legacy: false, locale: "en", fallbackLocale: "en", messages: MESSAGES });
  wrapper = mount(ScreenshotEditor, {
    props: { src: "data:image/png;base64,AAAA", onChange, onPending },
    global: { plugins: [i18n] },
    attachTo: document.body,
  });
  await settle();
  const canvas = wrapper.find("canvas").element as HTMLCanvasElement;
  return { onChange, onPending, canvas };
}

function pointer(canvas: HTMLCanvasElement, type: string, x: number, y: number) {
  const event = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true });
  Object.defineProperty(event, "pointerId", { value: 1 });
  canvas.dispatchEvent(event);
}
async function drag(canvas: HTMLCanvasElement, from: [number, number], to: [number, number]) {
  pointer(canvas, "pointerdown", ...from);
  pointer(canvas, "pointermove", ...to);
  pointer(canvas, "pointerup", ...to);
  await flushPromises();
}
const tool = (name: string) => wrapper!.findAll("button").find((b) => b.text() === name)!;
const undoButton = () => wrapper!.findAll("button").find((b) => b.text() === "Undo")!;

describe("ScreenshotEditor", () => {
  it("starts at the picture's size with the box tool and nothing to undo, without encoding", async () => {
    const { canvas, onPending } = await editor();
    expect([canvas.width, canvas.height]).toEqual([1024, 512]);
    expect(tool("Box").attributes("aria-pressed")).toBe("true");
    expect(undoButton().attributes("disabled")).toBeDefined();
    expect(onPending).not.toHaveBeenCalled();
  });

  it("a click without a drag adds nothing; a drag adds a mark and reports its encode", async () => {
    const { canvas, onChange, onPending } = await editor();
    await drag(canvas, [100, 100], [102, 102]);
    expect(onPending).not.toHaveBeenCalled();
    await drag(canvas, [100, 100], [200, 150]);
    expect(onPending).toHaveBeenCalledTimes(1);
    await settle();
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0].type).toBe("image/jpeg");
    expect(undoButton().attributes("disabled")).toBeUndefined();
  });

  it("reports only the latest of two quick changes, but hands over both promises", async () => {
    const { canvas, onChange, onPending } = await editor();
    await drag(canvas, [10, 10], [100, 100]);
    await drag(canvas, [200, 200], [300, 300]);
    await settle();
    expect(onPending).toHaveBeenCalledTimes(2);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("crops to the dragged part, goes back to the box tool, and Undo restores picture and marks", async () => {
    const { canvas } = await editor();
    await drag(canvas, [10, 10], [100, 100]);
    await tool("Crop").trigger("click");
    await drag(canvas, [-40, 50], [15, 66]);
    expect([canvas.width, canvas.height]).toEqual([1024, 512]);
    await drag(canvas, [-40, 50], [16, 66]);
    expect([canvas.width, canvas.height]).toEqual([16, 16]);
    expect(tool("Box").attributes("aria-pressed")).toBe("true");
    await undoButton().trigger("click");
    expect([canvas.width, canvas.height]).toEqual([1024, 512]);
    expect(undoButton().attributes("disabled")).toBeUndefined();
    await undoButton().trigger("click");
    expect(undoButton().attributes("disabled")).toBeDefined();
  });

  it("a note: Escape closes only the note, blanks add nothing, Enter adds it", async () => {
    const { canvas, onPending } = await editor();
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    await tool("Text").trigger("click");
    pointer(canvas, "pointerdown", 50, 50);
    await flushPromises();
    await wrapper!.find("input").trigger("keydown", { key: "Escape" });
    expect(wrapper!.find("input").exists()).toBe(false);
    expect(windowKeys).not.toHaveBeenCalled();
    pointer(canvas, "pointerdown", 50, 50);
    await flushPromises();
    await wrapper!.find("input").setValue("   ");
    await wrapper!.find("input").trigger("keydown", { key: "Enter" });
    expect(onPending).not.toHaveBeenCalled();
    pointer(canvas, "pointerdown", 60, 60);
    await flushPromises();
    await wrapper!.find("input").setValue("look here");
    await wrapper!.find("input").trigger("keydown", { key: "Enter" });
    expect(onPending).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", windowKeys);
  });
});
