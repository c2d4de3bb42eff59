/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import tailwindcss from "@tailwindcss/vite";

// The built page is embedded in the program and served from its own scheme,
// so the output must be exactly one document, one script and one style sheet.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    // A loopback intake, so the feedback form is present under test.
    env: {
      VITE_FEEDBACK_ENDPOINT: "http://127.0.0.1:9/webhook/mirel-feedback",
      VITE_FEEDBACK_API_KEY: "test-key-0123456789abcdefghijklmnopqrstuvwxy",
    },
  },
});
