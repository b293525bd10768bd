// Ending the process at once, from anywhere, with an exit code.
#pragma once

namespace halvoren::platform::os {

// Flushes standard output and standard error and ends the process with code, running no
// exit handlers: the toolkit's are not meant to run after its loop, and the web view's
// processes end when this one does. A build with the leak checker checks first, since
// leaving this way skips the check it would make at exit.
[[noreturn]] void end_process(int code);

}  // namespace halvoren::platform::os
