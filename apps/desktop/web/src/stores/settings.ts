import { defineStore } from "pinia";
import { ref } from "vue";
import { api, type Settings } from "../api";
import { failureText, ignoreFailure, listen, windowLabel } from "../bridge";

export const useSettingsStore = defineStore("settings", () => {
  const settings = ref<Settings | null>(null);
  const error = ref<string | null>(null);

  async function load(): Promise<void> {
    settings.value = await api.getSettings();
    const label = windowLabel();
    await listen("settings-changed", (payload) => {
      // End-to-end tests read this line from the program's console output.
      console.info(`event settings-changed in ${label}: ${JSON.stringify(payload)}`);
      settings.value = payload as Settings;
    });
  }

  // Not queued: each update merges into the record as it is now, and the record
  // changes only once the native side has saved it.
  async function update(partial: Partial<Settings>): Promise<void> {
    if (settings.value === null) return;
    const merged = { ...settings.value, ...partial } as Settings;
    try {
      await api.saveSettings(merged);
    } catch (failure) {
      error.value = failureText(failure);
      throw failure;
    }
    settings.value = merged;
    error.value = null;
  }

  return { settings, error, load, update };
});

/**
 * How the Settings view writes a setting: it waits for nothing, and a failed save is shown
 * as the store's `error` under the view's heading, so the call itself never fails.
 */
export function useSaveSetting(): (partial: Partial<Settings>) => Promise<void> {
  const store = useSettingsStore();
  return (partial) => ignoreFailure(store.update(partial));
}
