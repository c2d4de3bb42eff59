import { vi } from "vitest";

/** Stands in for the canvas and image loading that jsdom lacks; records what is drawn. */
export function stubCanvas(imageSize = { width: 800, height: 600 }) {
  const drawn: { canvas: HTMLCanvasElement; call: unknown[] }[] = [];
  let exports = 0;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    return new Proxy({} as Record<string, unknown>, {
      get: (target, prop: string) =>
        prop in target ? target[prop] : (...args: unknown[]) => drawn.push({ canvas, call: [prop, ...args] }),
      set: (target, prop: string, value) => {
        target[prop] = value;
        return true;
      },
    }) as never;
  });
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (this: HTMLCanvasElement) {
    exports += 1;
    return `data:image/jpeg;base64,${btoa(`${this.width}x${this.height}#${exports}`)}`;
  });
  vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLCanvasElement) {
    return { left: 0, top: 0, width: this.width, height: this.height, right: this.width, bottom: this.height, x: 0, y: 0, toJSON: () => ({}) };
  });
  const srcSetter = vi.spyOn(HTMLImageElement.prototype, "src", "set").mockImplementation(function (this: HTMLImageElement, value: string) {
    this.setAttribute("src", value);
    Object.defineProperty(this, "naturalWidth", { value: imageSize.width, configurable: true });
    Object.defineProperty(this, "naturalHeight", { value: imageSize.height, configurable: true });
    setTimeout(() => (value.startsWith("data:bad") ? this.onerror?.(new Event("error")) : this.onload?.(new Event("load"))), 0);
  });
  return { drawn, srcSetter };
}

export const wait = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

/** Lets every zero-delay encode step run. */
export async function settle() {
  for (let i = 0; i < 40; i++) await wait(0);
}
