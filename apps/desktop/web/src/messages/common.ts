// Shared button texts, kept with both languages side by side.
export const COMMON = {
  en: { continue: "Continue" },
  nl: { continue: "Doorgaan" },
};
