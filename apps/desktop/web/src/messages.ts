export const MESSAGES = {
  en: {
    probe: {
      window: "Window",
      settings: "Settings",
      lastChange: "Last settings change",
      none: "none yet",
    },
  },
  nl: {
    probe: {
      window: "Venster",
      settings: "Instellingen",
      lastChange: "Laatste wijziging van de instellingen",
      none: "nog geen",
    },
  },
};
