// A copy of the program in a folder of its own with a scripted wireguard.exe beside it,
// which the program finds first. The fake records every run and exits 0, as the real tool
// does when the tunnel was installed or removed.
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { paths } from "./paths.js";

// One line a run: the number of arguments, each argument, and when the second names a file,
// its permission bits and first line (read while the program waits for the tool).
const fakeTool = `#!/bin/sh
log="$(dirname "$0")/wireguard-runs.tsv"
mode=-
first=-
if [ -f "$2" ]; then
    mode=$(stat -c %a "$2")
    first=$(head -n 1 "$2")
fi
printf '%s\\t%s\\t%s\\t%s\\t%s\\n' "$#" "$1" "$2" "$mode" "$first" >> "$log"
exit 0
`;

export class ProgramCopy {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), "halvoren-program-"));
    this.binary = join(this.folder, "halvoren");
    copyFileSync(paths.program, this.binary);
    chmodSync(this.binary, 0o755);
    writeFileSync(join(this.folder, "wireguard.exe"), fakeTool, { mode: 0o755 });
  }

  // The runs of the fake tool so far: { argc, args, mode, firstLine }.
  toolRuns() {
    const log = join(this.folder, "wireguard-runs.tsv");
    if (!existsSync(log)) return [];
    return readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => {
        const [argc, first, second, mode, firstLine] = line.split("\t");
        return { argc: Number(argc), args: [first, second], mode, firstLine };
      });
  }

  remove() {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
