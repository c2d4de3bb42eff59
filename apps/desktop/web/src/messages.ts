import { COMMON } from "./messages/common";
import { OVERLAY } from "./messages/overlay";
import { ONBOARDING } from "./messages/onboarding";
import { SETTINGS } from "./messages/settings";
import { FEEDBACK } from "./messages/feedback";
import { AI } from "./messages/ai";

function table(locale: "en" | "nl") {
  return {
    common: COMMON[locale],
    app: { title: "Velmora" },
    overlay: OVERLAY[locale],
    onboarding: ONBOARDING[locale],
    settings: SETTINGS[locale],
    keys: { space: locale === "en" ? "Space" : "Spatie" },
    feedback: FEEDBACK[locale],
    ai: AI[locale],
  };
}

export const MESSAGES = { en: table("en"), nl: table("nl") };
