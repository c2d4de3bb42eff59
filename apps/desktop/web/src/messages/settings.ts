export const SETTINGS = {
  en: {},
  nl: {},
};
