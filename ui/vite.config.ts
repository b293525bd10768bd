import { defineConfig } from "vitest/config";

const siteBaseUrl = process.env.HALVOREN_SITE_BASE_URL ?? "https://halvoren.com";
const dashboardBaseUrl = process.env.HALVOREN_DASHBOARD_BASE_URL ?? "https://dashboard.halvoren.com";

export default defineConfig({
  // The page is served from the program's own origin; every file sits under /assets/.
  base: "/",
  resolve: {
    alias: {
      react: "preact/compat",
      "react-dom": "preact/compat",
      "react/jsx-runtime": "preact/jsx-runtime",
    },
  },
  define: {
    __SITE_BASE_URL__: JSON.stringify(siteBaseUrl),
    __DASHBOARD_BASE_URL__: JSON.stringify(dashboardBaseUrl),
  },
  build: {
    outDir: process.env.HALVOREN_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    // Keep the page icon a file of its own: it must stay byte for byte the program's icon.
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
  },
  server: { fs: { allow: [".."] } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
