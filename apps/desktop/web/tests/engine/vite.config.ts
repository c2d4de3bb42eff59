// Builds the editor's real-engine test page as one module script, for the probe window.
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

const here = (path: string) => decodeURIComponent(new URL(path, import.meta.url).pathname);

export default defineConfig({
  root: here("../.."),
  plugins: [vue()],
  clearScreen: false,
  define: {
    "process.env.NODE_ENV": JSON.stringify("production"),
    __FEEDBACK_ENDPOINT__: JSON.stringify(""),
    __FEEDBACK_API_KEY__: JSON.stringify(""),
  },
  build: {
    target: "es2022",
    outDir: "dist-engine",
    emptyOutDir: true,
    minify: false,
    lib: {
      entry: here("editor-engine.ts"),
      formats: ["es"],
      fileName: () => "editor-engine.js",
    },
  },
});
