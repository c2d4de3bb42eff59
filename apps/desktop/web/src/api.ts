import { invoke } from "./bridge";

export type PermissionState = "granted" | "denied" | "undetermined" | "unknown";
export interface PermissionStatus {
  microphone: PermissionState;
  accessibility: PermissionState;
}
export interface AppRule {
  id: string;
  name: string;
  enter: boolean;
}
export interface FrontApp {
  id: string;
  name: string;
}
export interface Settings {
  onboarded: boolean;
  hotkey: string;
  toggleKey: string;
  mode: string;
  microphone: string | null;
  language: string;
  uiLanguage: string;
  correct: boolean;
  provider: string;
  aiModel: string;
  aiAddress: string;
  enterDefault: boolean;
  appRules: AppRule[];
  flipKey: string;
  feedbackKey: string;
  model: string;
  launchAtLogin: boolean;
  recentApps: FrontApp[];
  words: string[];
  disabledLists: string[];
  disabledTerms: string[];
}
export interface ModelListEntry {
  id: string;
  size: number;
  present: boolean;
}
export interface DownloadProgress {
  id: string;
  phase: string;
  done: number;
  total: number;
}
export interface LastDictation {
  text: string;
  at: number;
}
export interface TermListView {
  id: string;
  language: boolean;
  terms: { term: string; aliases: string[] }[];
}
export interface UpdateState {
  available: string | null;
  notes: string | null;
  phase: string;
  error: string | null;
}
export interface ProviderView {
  id: string;
  name: string;
  format: string;
  address: string;
  needsKey: boolean;
  local: boolean;
  suggested: string;
  keySaved: boolean;
}
export interface AiTestResult {
  text: string;
  ms: number;
}

// The program's own commands, by name and camelCase arguments.
export const api = {
  getSettings: () => invoke<Settings>("get_settings"),
  saveSettings: (settings: Settings) => invoke<null>("save_settings", { settings }),
  pauseHotkeys: (paused: boolean) => invoke<null>("pause_hotkeys", { paused }),
  checkHotkey: (hotkey: string, other: string | null = null) =>
    invoke<null>("check_hotkey", { hotkey, other }),
  permissions: () => invoke<PermissionStatus>("permissions"),
  fnKeyTaken: () => invoke<boolean>("fn_key_taken"),
  openFeedback: () => invoke<null>("feedback_open"),
  overlayReset: () => invoke<null>("overlay_reset"),
  openPermission: (kind: string) => invoke<null>("open_permission", { kind }),
  requestMicrophone: () => invoke<PermissionState>("request_microphone"),
  microphones: () => invoke<string[]>("microphones"),
  models: () => invoke<ModelListEntry[]>("models"),
  languages: () => invoke<string[]>("languages"),
  termLists: () => invoke<TermListView[]>("term_lists"),
  downloadModel: (id: string) => invoke<null>("download_model", { id }),
  lastDictation: () => invoke<LastDictation | null>("last_dictation"),
  copyText: (text: string) => invoke<null>("copy_text", { text }),
  updateState: () => invoke<UpdateState>("update_state"),
  checkUpdate: () => invoke<UpdateState>("check_update"),
  installUpdate: () => invoke<null>("install_update"),
  aiProviders: () => invoke<ProviderView[]>("ai_providers"),
  aiKeySet: (provider: string, key: string) => invoke<null>("ai_key_set", { provider, key }),
  aiKeyRemove: (provider: string) => invoke<null>("ai_key_remove", { provider }),
  aiModels: (provider: string, address: string) =>
    invoke<string[]>("ai_models", { provider, address }),
  aiTest: (provider: string, address: string, model: string, sample: string) =>
    invoke<AiTestResult>("ai_test", { provider, address, model, sample }),
};
