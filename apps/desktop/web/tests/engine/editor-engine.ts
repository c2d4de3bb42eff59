// The screenshot editor and the picture encoding in the program's own web engine: a probe
// window loads this script, which mounts the real editor on generated pictures, draws with
// pointer events, reads the canvas back and reports what it measured ("report" command).
// The assertions live with the probe's test.
import { createApp, h, nextTick } from "vue";
import { createI18n } from "vue-i18n";
import ScreenshotEditor from "../../src/components/ScreenshotEditor.vue";
import { MESSAGES } from "../../src/messages";
import { EDITOR_TOOLS, type EditorTool } from "../../src/feedback/marks";
import { compress_to_jpeg, load_image, prepare_picture, type EncodedPicture } from "../../src/feedback/picture";
import { read_as_data_url } from "../../src/feedback/files";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

const call = (cmd: string, args: Record<string, unknown> = {}) =>
  window.webkit!.messageHandlers!.velmora!.postMessage({ cmd, args });
const pause = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));
const errors: string[] = [];

// ---- pictures ----

/** A deterministic pseudo-random sequence, so every run draws on the same noise. */
function random(seed: number) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

function noiseCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d")!;
  const image = ctx.createImageData(width, height);
  const next = random(width * 7919 + height);
  for (let i = 0; i < image.data.length; i += 4) {
    // Colour noise that is never close to the marks' red, to black or to white.
    image.data[i] = 40 + Math.floor(next() * 120);
    image.data[i + 1] = 60 + Math.floor(next() * 120);
    image.data[i + 2] = 80 + Math.floor(next() * 120);
    image.data[i + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
  return canvas;
}

/** A screenshot file as the native side hands it over: 32-bit BMP, rows top-down. */
function screenshotBmp(width: number, height: number, noisy: boolean): Blob {
  const bytes = new Uint8Array(54 + width * height * 4);
  const view = new DataView(bytes.buffer);
  bytes[0] = 66;
  bytes[1] = 77;
  view.setUint32(2, bytes.length, true);
  view.setUint32(10, 54, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, -height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 32, true);
  const next = random(12345);
  for (let y = 0, at = 54; y < height; y++) {
    for (let x = 0; x < width; x++, at += 4) {
      const v = noisy ? Math.floor(next() * 256) : Math.floor((x / width) * 255);
      bytes[at] = noisy ? Math.floor(next() * 256) : 200;
      bytes[at + 1] = v;
      bytes[at + 2] = noisy ? Math.floor(next() * 256) : Math.floor((y / height) * 255);
      bytes[at + 3] = 0;
    }
  }
  return new Blob([bytes], { type: "image/bmp" });
}

/** What an encoded picture really is: its bytes, JPEG markers, and its decoded size. */
async function inspect(picture: EncodedPicture | undefined): Promise<Json> {
  if (!picture) return null;
  const raw = atob(picture.data);
  const image = await load_image(picture.url);
  return {
    type: picture.type,
    prefix: picture.url.slice(0, picture.url.indexOf(",") + 1),
    bytes: picture.bytes,
    decoded: raw.length,
    soi: raw.charCodeAt(0) === 0xff && raw.charCodeAt(1) === 0xd8 && raw.charCodeAt(2) === 0xff,
    eoi: raw.charCodeAt(raw.length - 2) === 0xff && raw.charCodeAt(raw.length - 1) === 0xd9,
    width: image.naturalWidth,
    height: image.naturalHeight,
  };
}

// ---- the editor ----

interface Editor {
  canvas: HTMLCanvasElement;
  pictures: EncodedPicture[];
  pending: Promise<unknown>[];
  host: HTMLElement;
  close: () => void;
}

async function openEditor(src: string, width: number): Promise<Editor> {
  const host = document.createElement("div");
  document.body.append(host);
  const pictures: EncodedPicture[] = [];
  const pending: Promise<unknown>[] = [];
  const i18n = createI18n({ legacy: false, locale: "en", fallbackLocale: "en", messages: MESSAGES });
  const app = createApp({
    render: () =>
      h(ScreenshotEditor, {
        src,
        onChange: (picture: EncodedPicture) => pictures.push(picture),
        onPending: (promise: Promise<unknown>) => pending.push(promise),
      }),
  });
  app.config.errorHandler = (error) => errors.push(String(error));
  app.use(i18n);
  app.mount(host);
  const canvas = host.querySelector("canvas")!;
  for (let i = 0; i < 500 && canvas.width !== width; i++) await pause(10);
  if (canvas.width !== width) throw new Error(`the editor did not load its picture (${canvas.width} px)`);
  return { canvas, pictures, pending, host, close: () => (app.unmount(), host.remove()) };
}

async function settled(editor: Editor) {
  let seen = -1;
  while (seen !== editor.pending.length) {
    seen = editor.pending.length;
    await Promise.all(editor.pending);
    await pause();
  }
}

function toolbarButton(editor: Editor, label: string): HTMLButtonElement {
  const found = [...editor.host.querySelectorAll("button")].find((b) => b.textContent!.trim() === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}
const toolLabel = (tool: EditorTool) => MESSAGES.en.feedback.edit.tool[tool];

async function choose(editor: Editor, tool: EditorTool) {
  toolbarButton(editor, toolLabel(tool)).click();
  await nextTick();
}

function pointer(editor: Editor, type: string, x: number, y: number) {
  const box = editor.canvas.getBoundingClientRect();
  editor.canvas.dispatchEvent(
    new PointerEvent(type, {
      clientX: box.left + (x * box.width) / editor.canvas.width,
      clientY: box.top + (y * box.height) / editor.canvas.height,
      pointerId: 1,
      pointerType: "mouse",
      isPrimary: true,
      button: 0,
      buttons: type === "pointerup" ? 0 : 1,
      bubbles: true,
      cancelable: true,
    }),
  );
}

async function drag(editor: Editor, tool: EditorTool, path: [number, number][]) {
  await choose(editor, tool);
  pointer(editor, "pointerdown", ...path[0]);
  for (const p of path.slice(1)) pointer(editor, "pointermove", ...p);
  pointer(editor, "pointerup", ...path[path.length - 1]);
  await settled(editor);
}

async function note(editor: Editor, at: [number, number], text: string, key: "Enter" | "Escape") {
  await choose(editor, "text");
  pointer(editor, "pointerdown", ...at);
  pointer(editor, "pointerup", ...at);
  await nextTick();
  await pause();
  const field = editor.host.querySelector<HTMLInputElement>("input[type=text]");
  if (!field) throw new Error("no note field");
  field.value = text;
  field.dispatchEvent(new Event("input"));
  field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  await nextTick();
  await settled(editor);
}

const pixels = (editor: Editor) =>
  editor.canvas.getContext("2d")!.getImageData(0, 0, editor.canvas.width, editor.canvas.height);

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
const within = (r: Rect, x: number, y: number) => x >= r.left && x < r.right && y >= r.top && y < r.bottom;

/** Pixels that differ from `before`, counted inside and outside a region. */
function changes(before: ImageData, after: ImageData, region: Rect) {
  let inside = 0, outside = 0, area = 0;
  for (let y = 0; y < after.height; y++) {
    for (let x = 0; x < after.width; x++) {
      const i = (y * after.width + x) * 4;
      const differs =
        before.data[i] !== after.data[i] || before.data[i + 1] !== after.data[i + 1] || before.data[i + 2] !== after.data[i + 2];
      if (within(region, x, y)) {
        area += 1;
        if (differs) inside += 1;
      } else if (differs) {
        outside += 1;
      }
    }
  }
  return { inside, outside, area };
}

function rgb(image: ImageData, x: number, y: number): number[] {
  const i = (Math.round(y) * image.width + Math.round(x)) * 4;
  return [image.data[i], image.data[i + 1], image.data[i + 2]];
}

/** How many pixels of a region are near a colour (each channel within 40). */
function near(image: ImageData, region: Rect, colour: number[]) {
  let count = 0;
  for (let y = region.top; y < region.bottom; y++) {
    for (let x = region.left; x < region.right; x++) {
      const p = rgb(image, x, y);
      if (p.every((v, c) => Math.abs(v - colour[c]) <= 40)) count += 1;
    }
  }
  return count;
}

const isRed = (p: number[]) => p.every((v, c) => Math.abs(v - RED[c]) <= 40);

function distinctColours(image: ImageData, region: Rect) {
  const seen = new Set<number>();
  for (let y = region.top; y < region.bottom; y++) {
    for (let x = region.left; x < region.right; x++) {
      const [r, g, b] = rgb(image, x, y);
      seen.add((r << 16) | (g << 8) | b);
    }
  }
  return seen.size;
}

function equalRegion(big: ImageData, small: ImageData, left: number, top: number) {
  let differing = 0;
  for (let y = 0; y < small.height; y++) {
    for (let x = 0; x < small.width; x++) {
      const a = rgb(big, left + x, top + y), b = rgb(small, x, y);
      if (a.some((v, c) => v !== b[c])) differing += 1;
    }
  }
  return differing;
}

const RED = [220, 38, 38];
const WHITE = [255, 255, 255];
const BLACK = [0, 0, 0];
const W = 400, H = 300;
// The marked rectangle of the fill marks, and one drawn mark of each outline tool.
const RECT: Rect = { left: 100, top: 80, right: 220, bottom: 160 };
const grow = (r: Rect, by: number): Rect => ({ left: r.left - by, top: r.top - by, right: r.right + by, bottom: r.bottom + by });

// ---- the cases ----

type Case = () => Promise<Json>;

async function withEditor(src: string, body: (editor: Editor, before: ImageData) => Promise<Json>): Promise<Json> {
  const editor = await openEditor(src, W);
  try {
    return await body(editor, pixels(editor));
  } finally {
    editor.close();
  }
}

function cases(src: string): Record<string, Case> {
  return {
    black: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "black", [[RECT.left, RECT.top], [160, 120], [RECT.right, RECT.bottom]]);
        const after = pixels(editor);
        const region = { left: RECT.left, top: RECT.top, right: RECT.right, bottom: RECT.bottom };
        return { ...changes(before, after, region), black: near(after, region, BLACK), exactBlack: rgb(after, 150, 100).join(","),
                 encodes: editor.pictures.length, picture: await inspect(editor.pictures.at(-1)) };
      }),
    blur: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "blur", [[RECT.left, RECT.top], [RECT.right, RECT.bottom]]);
        const after = pixels(editor);
        return { ...changes(before, after, RECT), colours: distinctColours(after, RECT), coloursBefore: distinctColours(before, RECT),
                 encodes: editor.pictures.length, picture: await inspect(editor.pictures.at(-1)) };
      }),
    box: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "box", [[RECT.left, RECT.top], [RECT.right, RECT.bottom]]);
        const after = pixels(editor);
        const inner = grow(RECT, -3);
        return { ...changes(before, after, grow(RECT, 2)), innerChanged: changes(before, after, inner).inside,
                 edges: [rgb(after, 160, RECT.top), rgb(after, RECT.left, 120), rgb(after, 160, RECT.bottom), rgb(after, RECT.right, 120)].map(isRed),
                 encodes: editor.pictures.length };
      }),
    arrow: () =>
      withEditor(src, async (editor, before) => {
        // Head sides: 5 × the stroke width (3 px on a 400 px picture).
        await drag(editor, "arrow", [[60, 220], [180, 160], [300, 100]]);
        const after = pixels(editor);
        const bounds = grow({ left: 60, top: 100, right: 301, bottom: 221 }, 17);
        // Points on the shaft and inside the head, just behind the tip.
        const shaft = [rgb(after, 120, 190), rgb(after, 180, 160), rgb(after, 240, 130)];
        const head = rgb(after, 300 - 8 * Math.cos(Math.atan2(-120, 240)), 100 - 8 * Math.sin(Math.atan2(-120, 240)));
        return { ...changes(before, after, bounds), shaft: shaft.map(isRed), head: isRed(head),
                 red: near(after, bounds, RED), encodes: editor.pictures.length };
      }),
    pen: () =>
      withEditor(src, async (editor, before) => {
        const path: [number, number][] = [[50, 50], [80, 60], [120, 90], [160, 100], [200, 90]];
        await drag(editor, "pen", path);
        const after = pixels(editor);
        return { ...changes(before, after, grow({ left: 50, top: 50, right: 201, bottom: 101 }, 2)),
                 points: path.map((p) => isRed(rgb(after, ...p))), encodes: editor.pictures.length };
      }),
    note: () =>
      withEditor(src, async (editor, before) => {
        await note(editor, [40, 40], "Hi", "Escape");
        const cancelled = changes(before, pixels(editor), RECT);
        const encodesAfterEscape = editor.pictures.length;
        await note(editor, [40, 40], "Hi", "Enter");
        const after = pixels(editor);
        // 18 px type (the smallest note size) with a 3 px white outline, its top left at (40, 40).
        const region = { left: 36, top: 36, right: 40 + 60, bottom: 40 + 30 };
        return { escapeChanged: cancelled.inside + cancelled.outside, encodesAfterEscape, ...changes(before, after, region),
                 red: near(after, region, RED), white: near(after, region, WHITE), encodes: editor.pictures.length };
      }),
    click: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "box", [[100, 100], [102, 102]]);
        const after = changes(before, pixels(editor), RECT);
        return { changed: after.inside + after.outside, encodes: editor.pending.length };
      }),
    penLoop: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "pen", [[100, 100], [140, 140], [102, 101]]);
        const after = changes(before, pixels(editor), RECT);
        return { changed: after.inside + after.outside, encodes: editor.pending.length };
      }),
    crop: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "black", [[RECT.left, RECT.top], [RECT.right, RECT.bottom]]);
        const marked = pixels(editor);
        await drag(editor, "crop", [[40, 30], [150, 100], [240, 180]]);
        const cropped = pixels(editor);
        const picture = await inspect(editor.pictures.at(-1));
        const boxPressed = toolbarButton(editor, toolLabel("box")).getAttribute("aria-pressed");
        const undo = toolbarButton(editor, MESSAGES.en.feedback.edit.undo);
        undo.click();
        await settled(editor);
        const undone = pixels(editor);
        undo.click();
        await settled(editor);
        const bare = pixels(editor);
        await nextTick();
        return {
          size: [cropped.width, cropped.height], differingFromMarked: equalRegion(marked, cropped, 40, 30), picture, boxPressed,
          undoneSize: [undone.width, undone.height], undoneDiffering: equalRegion(marked, undone, 0, 0),
          bareDiffering: equalRegion(before, bare, 0, 0), undoDisabled: undo.disabled,
        };
      }),
    cropEdges: () =>
      withEditor(src, async (editor, before) => {
        await drag(editor, "crop", [[20, 20], [35, 220]]);
        const small = [editor.canvas.width, editor.canvas.height];
        await drag(editor, "crop", [[-40, 50], [100, 150]]);
        const edge = pixels(editor);
        return { tooSmall: small, fromOutside: [edge.width, edge.height], differing: equalRegion(before, edge, 0, 50) };
      }),
  };
}

/** The screenshot's road into the form: BMP bytes, data URL, prepared picture, then an edit. */
async function screenshot4k(noisy: boolean): Promise<Json> {
  const started = performance.now();
  const prepared = await prepare_picture(await read_as_data_url(screenshotBmp(3840, 2160, noisy)));
  const result: Record<string, Json> = { prepared: await inspect(prepared), ms: Math.round(performance.now() - started) };
  const size = (await load_image(prepared.url)).naturalWidth;
  const editor = await openEditor(prepared.url, size);
  try {
    const w = editor.canvas.width, h2 = editor.canvas.height;
    await drag(editor, "black", [[w * 0.25, h2 * 0.25], [w * 0.5, h2 * 0.5]]);
    result.edited = await inspect(editor.pictures.at(-1));
  } finally {
    editor.close();
  }
  return result;
}

/** A picture over the limit is shrunk by 0.75 per pass; one that never fits goes at 0.4 after six. */
async function shrink(): Promise<Json> {
  const canvas = noiseCanvas(2400, 1350);
  const fits = await compress_to_jpeg(canvas, 400_000);
  const never = await compress_to_jpeg(canvas, 1);
  return { fits: await inspect(fits), never: await inspect(never), limit: 400_000 };
}

async function main() {
  const results: Record<string, Json> = {};
  const attempt = async (name: string, run: () => Promise<Json>) => {
    try {
      results[name] = await run();
    } catch (error) {
      results[name] = { error: String(error) };
    }
  };
  // The probe names one group of cases in the page address.
  const group = new URLSearchParams(location.search).get("group");
  const src = noiseCanvas(W, H).toDataURL("image/png");
  const all = cases(src);
  const groups: Record<string, Record<string, Case>> = {
    marks: { black: all.black, blur: all.blur, box: all.box, arrow: all.arrow, pen: all.pen, note: all.note, click: all.click, penLoop: all.penLoop },
    crop: { crop: all.crop, cropEdges: all.cropEdges },
    screenshot: { smooth4k: () => screenshot4k(false), noisy4k: () => screenshot4k(true), shrink },
  };
  for (const [name, run] of Object.entries(groups[group ?? ""] ?? {})) await attempt(name, run);
  results.group = group;
  results.tools = EDITOR_TOOLS;
  results.errors = errors;
  await call("report", { results });
}

void main();
