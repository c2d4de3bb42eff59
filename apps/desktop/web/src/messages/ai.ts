export const AI = {
  en: {},
  nl: {},
};
