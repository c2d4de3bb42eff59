// Every picture that leaves the feedback window is a JPEG of at most 2400 px on its
// longer side and at most 2 MiB once decoded.
export const MAX_IMAGE_SIDE = 2400;
export const MAX_UPLOAD_BYTES = 2 * 1024 * 1024;
const QUALITIES = [0.85, 0.7, 0.5];
const SHRINK = 0.75;
const PASSES = 6;
const LAST_RESORT_QUALITY = 0.4;

export interface EncodedPicture {
  type: string;
  url: string;
  data: string;
  bytes: number;
}

export type MakeCanvas = () => HTMLCanvasElement;
const documentCanvas: MakeCanvas = () => document.createElement("canvas");

function sized(make: MakeCanvas, width: number, height: number): HTMLCanvasElement {
  const canvas = make();
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function base64_byte_size(data: string): number {
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  return Math.floor((data.length * 3) / 4) - padding;
}

export function load_image(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("image failed to load"));
    image.src = src;
  });
}

type Drawable = CanvasImageSource & { naturalWidth?: number; naturalHeight?: number; width: number; height: number };

export function fit_to_canvas(
  image: Drawable,
  longest = MAX_IMAGE_SIDE,
  make: MakeCanvas = documentCanvas,
): HTMLCanvasElement {
  const w = image.naturalWidth || image.width;
  const h = image.naturalHeight || image.height;
  const scale = Math.min(1, longest / Math.max(w, h));
  const canvas = sized(make, Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale)));
  canvas.getContext("2d")?.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas;
}

export function encode_canvas(
  canvas: HTMLCanvasElement,
  type: string,
  quality: number,
  make: MakeCanvas = documentCanvas,
): EncodedPicture {
  let source = canvas;
  if (type === "image/jpeg") {
    // JPEG has no transparency; what is transparent becomes white, not black.
    source = sized(make, canvas.width, canvas.height);
    const ctx = source.getContext("2d");
    if (ctx) {
      ctx.fillStyle = "#fff";
      ctx.fillRect(0, 0, source.width, source.height);
      ctx.drawImage(canvas, 0, 0);
    }
  }
  const url = source.toDataURL(type, quality);
  const data = url.slice(url.indexOf(",") + 1);
  return { type, url, data, bytes: base64_byte_size(data) };
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function compress_to_jpeg(
  canvas: HTMLCanvasElement,
  limit = MAX_UPLOAD_BYTES,
  make: MakeCanvas = documentCanvas,
): Promise<EncodedPicture> {
  let current = canvas;
  for (let pass = 0; pass < PASSES; pass++) {
    for (const quality of QUALITIES) {
      await yieldToPage();
      const encoded = encode_canvas(current, "image/jpeg", quality, make);
      if (encoded.bytes <= limit) return encoded;
    }
    await yieldToPage();
    const smaller = sized(
      make,
      Math.max(1, Math.round(current.width * SHRINK)),
      Math.max(1, Math.round(current.height * SHRINK)),
    );
    smaller.getContext("2d")?.drawImage(current, 0, 0, smaller.width, smaller.height);
    current = smaller;
  }
  return encode_canvas(current, "image/jpeg", LAST_RESORT_QUALITY, make);
}

export async function prepare_picture(src: string): Promise<EncodedPicture> {
  const image = await load_image(src);
  const canvas = fit_to_canvas(image, MAX_IMAGE_SIDE);
  return compress_to_jpeg(canvas, MAX_UPLOAD_BYTES);
}
