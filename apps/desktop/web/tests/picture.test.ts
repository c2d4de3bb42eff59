import { describe, expect, it, vi } from "vitest";
import { base64_byte_size, compress_to_jpeg, encode_canvas, fit_to_canvas } from "../src/feedback/picture";
import { arrowHead, blurSize, cropRect, draw_mark, keepsMark, stroke_width, text_size, type EditorMark } from "../src/feedback/marks";

/** A canvas stand-in whose JPEG size follows its pixel count and the quality. */
function fakeCanvas(bytesPerPixel = 0) {
  const calls: unknown[][] = [];
  const ctx = new Proxy({} as Record<string, unknown>, {
    get: (target, prop: string) => (prop in target ? target[prop] : (...args: unknown[]) => calls.push([prop, ...args])),
    set: (target, prop: string, value) => {
      target[prop] = value;
      calls.push([`=${prop}`, value]);
      return true;
    },
  });
  const canvas = {
    width: 0,
    height: 0,
    calls,
    getContext: () => ctx,
    exports: [] as number[],
    toDataURL(type: string, quality: number) {
      canvas.exports.push(quality);
      const bytes = Math.round(canvas.width * canvas.height * bytesPerPixel * quality);
      return `data:${type};base64,${"A".repeat(Math.ceil((bytes * 4) / 3))}`;
    },
  };
  return canvas;
}
type Fake = ReturnType<typeof fakeCanvas>;
const maker = (bytesPerPixel: number) => {
  const made: Fake[] = [];
  const make = () => {
    const c = fakeCanvas(bytesPerPixel);
    made.push(c);
    return c as unknown as HTMLCanvasElement;
  };
  return { made, make };
};

describe("base64_byte_size", () => {
  it.each([
    ["QUJD", 3],
    ["QUI=", 2],
    ["QQ==", 1],
    ["", 0],
  ])("%j decodes to %d bytes", (text, bytes) => expect(base64_byte_size(text)).toBe(bytes));
});

describe("fit_to_canvas", () => {
  it.each([
    [3840, 2160, 2400, 1350],
    [800, 600, 800, 600],
    [1000, 5000, 480, 2400],
    [5000, 1, 2400, 1],
  ])("%dx%d becomes %dx%d, never enlarged", (w, h, cw, ch) => {
    const { make, made } = maker(0);
    const canvas = fit_to_canvas({ naturalWidth: w, naturalHeight: h, width: w, height: h } as never, 2400, make);
    expect([canvas.width, canvas.height]).toEqual([cw, ch]);
    expect(made[0].calls.find((c) => c[0] === "drawImage")!.slice(-2)).toEqual([cw, ch]);
  });
});

describe("encode_canvas", () => {
  it("puts white under a JPEG and reports the decoded size", () => {
    const { make, made } = maker(1);
    const source = fakeCanvas(1);
    source.width = 10;
    source.height = 10;
    const encoded = encode_canvas(source as never, "image/jpeg", 0.5, make);
    expect(made[0].calls.slice(0, 3)).toEqual([["=fillStyle", "#fff"], ["fillRect", 0, 0, 10, 10], ["drawImage", source, 0, 0]]);
    expect(encoded.type).toBe("image/jpeg");
    expect(encoded.url.startsWith("data:image/jpeg;base64,")).toBe(true);
    expect(encoded.bytes).toBe(base64_byte_size(encoded.data));
  });
});

describe("compress_to_jpeg", () => {
  it("returns after one export when the first quality fits", async () => {
    const { make, made } = maker(1);
    const source = fakeCanvas(1);
    source.width = 100;
    source.height = 100;
    const encoded = await compress_to_jpeg(source as never, 2097152, make);
    expect(made.flatMap((c) => c.exports)).toEqual([0.85]);
    expect(encoded.bytes).toBeLessThanOrEqual(2097152);
  });

  it("tries lower qualities, then shrinks by three quarters", async () => {
    const { make, made } = maker(1);
    const source = fakeCanvas(1);
    source.width = 1000;
    source.height = 1000;
    // 1e6 px: 850 kB, 700 kB, 500 kB; after one shrink 562 500 px: 478 kB, 394 kB, 281 kB.
    await compress_to_jpeg(source as never, 300000, make);
    expect(made.flatMap((c) => c.exports)).toEqual([0.85, 0.7, 0.5, 0.85, 0.7, 0.5]);
    const shrunk = made.find((c) => c.width === 750)!;
    expect(shrunk.height).toBe(750);
  });

  it("falls back to quality 0.4 after six shrinks of a picture that never fits", async () => {
    const { make, made } = maker(1);
    const source = fakeCanvas(1);
    source.width = 240;
    source.height = 135;
    const encoded = await compress_to_jpeg(source as never, 10, make);
    const exports = made.flatMap((c) => c.exports);
    expect(exports.length).toBe(19);
    expect(exports.at(-1)).toBe(0.4);
    expect(encoded.bytes).toBeGreaterThan(10);
    const last = made.at(-1)!;
    let width = 240;
    for (let i = 0; i < 6; i++) width = Math.round(width * 0.75);
    expect(last.width).toBe(width);
  });
});

const mark = (tool: EditorMark["tool"], x1: number, y1: number, x2: number, y2: number, points: [number, number][] = []): EditorMark =>
  ({ tool, x1, y1, x2, y2, color: "#dc2626", points });

describe("marks", () => {
  it.each([
    [mark("box", 10, 10, 12, 12), false],
    [mark("box", 10, 10, 13, 12), true],
    [mark("pen", 10, 10, 12, 11, [[10, 10], [60, 60], [12, 11]]), false],
    [mark("arrow", 0, 0, 0, 5), true],
  ])("keeps %j: %s", (m, kept) => expect(keepsMark(m)).toBe(kept));

  it.each([
    [400, 3], [2400, 6], [1000, 3], [1400, 4],
  ])("stroke width on a %d px canvas is %d", (w, px) => expect(stroke_width(w)).toBe(px));

  it("text size has a floor and a default width", () => {
    expect(text_size(null)).toBe(27);
    expect(text_size(400)).toBe(18);
    expect(text_size(2400)).toBe(53);
  });

  it("an arrow head's sides are five stroke widths at ±0.85π", () => {
    const [tip, a, b] = arrowHead(mark("arrow", 0, 0, 100, 0), 2400);
    expect(tip).toEqual([100, 0]);
    for (const [x, y] of [a, b]) expect(Math.hypot(x - 100, y)).toBeCloseTo(30, 6);
    expect(a[0]).toBeCloseTo(100 + 30 * Math.cos(0.85 * Math.PI), 6);
    expect(a[1]).toBeCloseTo(-b[1], 6);
  });

  it.each([
    ["15 wide: nothing", mark("crop", 10, 10, 25, 210), null],
    ["16 by 16", mark("crop", 10, 10, 26, 26), { left: 10, top: 10, width: 16, height: 16 }],
    ["from outside the left edge", mark("crop", -50, 20, 100, 80), { left: 0, top: 20, width: 100, height: 60 }],
    ["beyond the bottom right, dragged backwards", mark("crop", 900, 700, 700, 500), { left: 700, top: 500, width: 100, height: 100 }],
  ])("crop %s", (_name, m, rect) => expect(cropRect(m, 800, 600)).toEqual(rect));

  it("blur of 100 x 50 is a mosaic of 8 x 4 blocks; 2 px wide draws nothing", () => {
    expect(blurSize(100, 50)).toEqual({ width: 8, height: 4 });
    const canvas = fakeCanvas();
    canvas.width = 800;
    const { make, made } = maker(0);
    draw_mark(canvas.getContext() as never, canvas as never, mark("blur", 10, 10, 12, 60), make);
    expect(made.length).toBe(0);
    draw_mark(canvas.getContext() as never, canvas as never, mark("blur", 10, 10, 110, 60), make);
    expect([made[0].width, made[0].height]).toEqual([8, 4]);
    const drawn = canvas.calls.filter((c) => c[0] === "drawImage" || c[0] === "=imageSmoothingEnabled");
    expect(drawn.map((c) => c[0] === "drawImage" ? c.slice(-4) : c)).toEqual([
      ["=imageSmoothingEnabled", false], [10, 10, 100, 50], ["=imageSmoothingEnabled", true],
    ]);
  });

  it("a note of blanks draws nothing; a note draws outline then fill", () => {
    const canvas = fakeCanvas();
    canvas.width = 1200;
    const ctx = canvas.getContext() as never;
    draw_mark(ctx, canvas as never, { ...mark("text", 5, 6, 5, 6), text: "" }, vi.fn());
    expect(canvas.calls.some((c) => c[0] === "fillText")).toBe(false);
    draw_mark(ctx, canvas as never, { ...mark("text", 5, 6, 5, 6), text: "here" }, vi.fn());
    const names = canvas.calls.map((c) => c[0]);
    expect(names.indexOf("strokeText")).toBeLessThan(names.indexOf("fillText"));
    expect(canvas.calls).toContainEqual(["=font", "600 27px Inter, system-ui, sans-serif"]);
  });
});
