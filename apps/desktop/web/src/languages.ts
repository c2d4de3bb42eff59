/** The display name of a language code in the interface locale, first letter upper-cased. */
export function languageName(code: string, locale: string): string {
  let name = code;
  try {
    name = new Intl.DisplayNames([locale], { type: "language", fallback: "code" }).of(code) ?? code;
  } catch {
    name = code;
  }
  const first = String.fromCodePoint(name.codePointAt(0) ?? 0);
  return name === "" ? name : first.toLocaleUpperCase(locale) + name.slice(first.length);
}

/** Codes with their names, sorted by name under the locale's collation. */
export function languageEntries(codes: string[], locale: string): { code: string; name: string }[] {
  const collator = new Intl.Collator(locale);
  return codes
    .map((code) => ({ code, name: languageName(code, locale) }))
    .sort((a, b) => collator.compare(a.name, b.name));
}
