import type { TermListView } from "./api";

export const MAX_WORDS = 100;
export const MAX_WORD_LENGTH = 40;

/** The word list after adding what the user typed: cleaned, deduplicated ignoring case, capped. */
export function addWords(words: string[], input: string): string[] {
  const result = [...words];
  for (const raw of input.split(/[,;\n]/)) {
    const piece = raw.replace(/\s+/g, " ").trim();
    if (piece === "" || piece.length > MAX_WORD_LENGTH) continue;
    const lower = piece.toLowerCase();
    if (result.some((word) => word.toLowerCase() === lower)) continue;
    result.push(piece);
  }
  return result.slice(0, MAX_WORDS);
}

export const termEntry = (listId: string, term: string) => `${listId}:${term}`;

export function listHasChanges(list: TermListView, disabledLists: string[], disabledTerms: string[]) {
  return disabledLists.includes(list.id) || disabledTerms.some((e) => e.startsWith(`${list.id}:`));
}

export function matchingTerms(list: TermListView, filter: string) {
  const f = filter.trim().toLowerCase();
  if (f === "") return list.terms;
  return list.terms.filter(
    (t) => t.term.toLowerCase().includes(f) || t.aliases.some((a) => a.toLowerCase().includes(f)),
  );
}

/** Appends a switched-off entry at the end, or removes it when switched on. */
export function toggled(entries: string[], entry: string, off: boolean): string[] {
  const rest = entries.filter((e) => e !== entry);
  return off ? [...rest, entry] : rest;
}
