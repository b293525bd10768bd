// Where the build put what the suite runs. HALVOREN_E2E_BUILD_DIR names the build folder
// (ctest sets it); by default the folder of the `test` preset.
import { fileURLToPath } from "node:url";
import { join, resolve } from "node:path";

const repository = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const build = resolve(process.env.HALVOREN_E2E_BUILD_DIR ?? join(repository, "build/test"));

export const paths = {
  repository,
  build,
  program: join(build, "app/halvoren"),
  demoBackend: join(build, "devtools/backend/halvoren-demo-backend"),
  trayWatcher: join(build, "devtools/halvoren-tray-watcher"),
  cert: join(build, "devtools/localhost-cert.pem"),
  key: join(build, "devtools/localhost-key.pem"),
  screenshots: join(build, "e2e-screenshots"),
  driver: process.env.HALVOREN_E2E_WEBDRIVER ?? "/usr/bin/WebKitWebDriver",
};
