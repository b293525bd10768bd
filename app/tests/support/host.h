// What the machine that runs the tests offers.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/os/program_search.h"

namespace halvoren::test_support {

// The program's full path on PATH: the tests' processes start from full paths.
inline std::optional<std::string> which(const std::string& name) {
    const char* path = std::getenv("PATH");
    return platform::os::find_program(name, platform::os::absolute_path_folders(path ? path : ""));
}

// CI says so; there, a test that cannot find what it needs fails rather than skips.
inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace halvoren::test_support
