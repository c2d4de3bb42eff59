import { createApp, type Component } from "vue";
import { createPinia } from "pinia";
import { createI18n } from "vue-i18n";
import { windowLabel } from "./bridge";
import { system_ui_locale } from "./locale";
import { MESSAGES } from "./messages";
import App from "./views/App.vue";
import Overlay from "./views/Overlay.vue";
import Feedback from "./views/Feedback.vue";

export function rootViewFor(label: string): Component {
  if (label === "overlay") return Overlay;
  if (label === "feedback") return Feedback;
  return App;
}

/** Builds and mounts the page for the window it runs in. */
export function startPage(mountPoint: string | Element = "#app") {
  const i18n = createI18n({
    legacy: false,
    locale: system_ui_locale(),
    fallbackLocale: "en",
    messages: MESSAGES,
  });
  const label = windowLabel();
  if (label === "overlay") document.documentElement.classList.add("overlay");
  const app = createApp(rootViewFor(label));
  app.use(createPinia());
  app.use(i18n);
  app.mount(mountPoint);
  return app;
}
