// What the process is given by its environment and where it runs from.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvoren::platform::os {

// Looks up one environment variable: its raw bytes, or nothing when it is not set.
using GetEnv = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> process_getenv(const std::string& name);

// The folder of the running program's executable (from /proc/self/exe), if it can be read.
std::optional<std::string> executable_folder();

}  // namespace halvoren::platform::os
