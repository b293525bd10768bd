/*
 * Reads the process's environment and finds the folder of its executable through /proc.
 */
#include "platform/os/environment.h"

#include <unistd.h>
#include <cstdlib>
#include <vector>

#include "platform/os/path.h"

namespace halvoren::platform::os {

std::optional<std::string> process_getenv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> executable_folder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        // readlink writes no NUL and truncates silently, so a result that fills the whole buffer
        // may be cut short; the buffer is doubled and the read is tried again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string exe(buffer.data(), static_cast<std::size_t>(n));
            // An empty or relative link text yields no folder.
            if (exe.empty() || exe.front() != '/') {
                return std::nullopt;
            }
            return parent_folder(exe);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace halvoren::platform::os
