// Texts for numbers the views show.

/** A byte count in whole megabytes (2^20 bytes), as model sizes and downloads are shown. */
export function megabytes(bytes: number): string {
  return `${Math.round(bytes / 1048576)} MB`;
}
