/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import tailwindcss from "@tailwindcss/vite";

declare const process: { env: Record<string, string | undefined> };

// The feedback intake's address and token are build settings of the program; CMake passes
// them to this build and nothing else feeds them in. Under test a loopback intake stands in,
// so the feedback form is present.
const intake = process.env.VITEST
  ? { endpoint: "http://127.0.0.1:9/webhook/mirel-feedback", apiKey: "test-key-0123456789abcdefghijklmnopqrstuvwxy" }
  : { endpoint: process.env.VELMORA_FEEDBACK_ENDPOINT ?? "", apiKey: process.env.VELMORA_FEEDBACK_API_KEY ?? "" };

// The built page is embedded in the program and served from its own scheme,
// so the output must be exactly one document, one script and one style sheet.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  define: {
    __FEEDBACK_ENDPOINT__: JSON.stringify(intake.endpoint),
    __FEEDBACK_API_KEY__: JSON.stringify(intake.apiKey),
  },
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
  },
});
