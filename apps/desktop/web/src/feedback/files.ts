import { base64_byte_size, MAX_UPLOAD_BYTES, prepare_picture, type EncodedPicture } from "./picture";
import { uuidV4 } from "./report";

export const MAX_FEEDBACK_FILES = 3;

export interface FeedbackFile {
  id: string;
  name: string;
  type: string;
  url: string;
  data: string;
  bytes: number;
  image: boolean;
  shot: boolean;
}

export function format_file_size(count: number): string {
  if (count < 1048576) return `${Math.max(1, Math.round(count / 1024))} KB`;
  return `${(count / 1048576).toFixed(1)} MB`;
}

export function read_as_data_url(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("file could not be read"));
    reader.onerror = () => reject(reader.error ?? new Error("file could not be read"));
    reader.readAsDataURL(blob);
  });
}

export function pictureEntry(picture: EncodedPicture, name: string, shot: boolean): FeedbackFile {
  return { id: uuidV4(), name, type: picture.type, url: picture.url, data: picture.data, bytes: picture.bytes, image: true, shot };
}

export type FileProblem = { key: string; named: Record<string, unknown> };

/** Turns one dropped, pasted or picked file into an entry, or says why it cannot be one. */
export async function fileEntry(
  file: File,
  prepare: (url: string) => Promise<EncodedPicture> = prepare_picture,
): Promise<FeedbackFile | FileProblem> {
  try {
    const url = await read_as_data_url(file);
    if (file.type.startsWith("image/")) return pictureEntry(await prepare(url), file.name || "picture", false);
    const data = url.slice(url.indexOf(",") + 1);
    const bytes = base64_byte_size(data);
    if (bytes > MAX_UPLOAD_BYTES) return { key: "feedback.files.tooBig", named: { name: file.name } };
    return {
      id: uuidV4(),
      name: file.name,
      type: file.type || "application/octet-stream",
      url: "",
      data,
      bytes,
      image: false,
      shot: false,
    };
  } catch {
    return { key: "feedback.files.unreadable", named: { name: file.name } };
  }
}
