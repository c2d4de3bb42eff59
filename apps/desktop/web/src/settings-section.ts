export type SettingsSection =
  | "dictation"
  | "text"
  | "words"
  | "terms"
  | "ai"
  | "model"
  | "app"
  | "feedback";

export const NAV_SECTIONS: SettingsSection[] = ["dictation", "text", "ai", "model", "app", "feedback"];

/** What the word and term pages keep while the settings view lives. */
export interface ListPageState {
  wordInput: string;
  expanded: string | null;
  filter: string;
}

export const PAGE_VERSION = "0.1.2";
