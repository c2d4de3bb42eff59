// The one Node.js function the page's tests use, to read a source file as text (the package
// carries no Node.js types).
declare module "node:fs" {
  export function readFileSync(path: string, encoding: "utf8"): string;
}
