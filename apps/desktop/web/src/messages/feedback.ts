export const FEEDBACK = {
  en: {},
  nl: {},
};
