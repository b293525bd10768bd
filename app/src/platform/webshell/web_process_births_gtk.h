// WebKitGTK ends the whole program with a fatal error when a web or network process that it
// has just spawned dies before telling it its process id ("readPIDFromPeer: Unexpected short
// read from PID socket"): one killed in its first tens of milliseconds takes the program down,
// whatever the program does with its page. Where that happens, the program starts itself
// again in the same process instead, so that it keeps running and its page comes back
// (signed out, as at any start).
#pragma once

namespace halvoren::platform::webshell {

// Installed once, before the first web view: from then on WebKit's fatal error over a process
// that died at birth restarts the program, after a pause that grows with each restart that
// follows soon after the one before; after a few of those the error ends the program as
// before, since a process that can never start would otherwise restart it forever.
void restart_when_a_web_process_dies_at_birth();

}  // namespace halvoren::platform::webshell
