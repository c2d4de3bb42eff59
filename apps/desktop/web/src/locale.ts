/** "nl" when the web view's language is Dutch, otherwise "en". */
export function system_ui_locale(language: string | undefined = navigator.language): "nl" | "en" {
  return (language ?? "").toLowerCase().startsWith("nl") ? "nl" : "en";
}
