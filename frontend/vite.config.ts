/// <reference types="vitest/config" />
import { defineConfig, loadEnv, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { resolveServiceSettings } from "./src/constants";

// The font link has to stand in index.html itself (the first paint must not wait for the script),
// so its addresses are written in at build time from the same settings the page reads.
function fontSettingsPlugin(env: Record<string, string>): Plugin {
  const settings = resolveServiceSettings(env);
  return {
    name: "lumetra-font-settings",
    transformIndexHtml(html) {
      return html
        .replaceAll("__LUMETRA_FONT_ORIGIN__", settings.fontServerOrigin)
        .replaceAll("__LUMETRA_FONT_STYLESHEET_URL__", settings.fontStylesheetUrl);
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), fontSettingsPlugin(loadEnv(mode, ".", "VITE_LUMETRA_"))],
  clearScreen: false,
  // The development server may also serve app-config/app.json, where the page takes its version from.
  server: { port: 1420, strictPort: true, fs: { allow: [".", "../app-config/app.json"] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell serves these files from a table inside the executable; one script and one stylesheet.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test_support/setup.ts"],
    // Generous for a loaded two-core machine; a test that hangs still ends.
    testTimeout: 60_000,
  },
}));
