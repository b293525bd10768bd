// A program of ours as the desktop's handler of http(s) links in a home folder: if anything
// in the program opens a link, the file openedLinks(home) appears.
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const openedLinks = (home) => join(home, "opened-links.txt");

export function registerLinkRecorder(home) {
  const applications = join(home, ".local/share/applications");
  mkdirSync(applications, { recursive: true });
  mkdirSync(join(home, ".config"), { recursive: true });
  const recorder = join(home, "record-link.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLinks(home)}'\n`);
  chmodSync(recorder, 0o700);
  writeFileSync(
    join(applications, "record-link.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record link\nExec=${recorder} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
  );
  writeFileSync(
    join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=record-link.desktop\n" +
      "x-scheme-handler/https=record-link.desktop\n",
  );
}
