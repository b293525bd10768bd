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
    rolldownOptions: {
      // lucide marks its modules "use client" for React server components; a plain
      // browser bundle has nothing to preserve.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  server: { fs: { allow: [".."] } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // The first render of a file pays for jsdom and the icon modules; under a loaded
    // machine (ctest -j 8) that alone can pass vitest's 5 s default.
    testTimeout: 30000,
    // Run lucide through the bundler too, so that its "react" imports reach preact/compat.
    server: { deps: { inline: ["lucide-react"] } },
  },
});
