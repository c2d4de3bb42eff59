import { invoke } from "./bridge";

// The program's own commands, by name and camelCase arguments.
export const api = {
  getSettings: () => invoke<Record<string, unknown>>("get_settings"),
};
