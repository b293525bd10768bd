#include "platform/os/end_process.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define HALVOREN_LEAK_CHECK 1
#endif

namespace halvoren::platform::os {

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef HALVOREN_LEAK_CHECK
    // Ends the process with the checker's own code when it finds a leak.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

}  // namespace halvoren::platform::os
