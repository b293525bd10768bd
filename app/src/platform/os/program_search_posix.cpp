/*
 * Splits a PATH value into absolute folders and probes each folder in order for an executable
 * file, returning the first match.
 */
#include "platform/os/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/path.h"

namespace halvoren::platform::os {

std::vector<std::string> absolute_path_folders(std::string_view path_value) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The <= lets the entry after the last colon be read, even an empty one: "/usr/bin::bin:"
    // yields "/usr/bin" alone, since empty and relative entries are dropped.
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string_view::npos) {
            end = path_value.size();
        }
        const auto entry = path_value.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') {
            folders.emplace_back(entry);
        }
        start = end + 1;
    }
    return folders;
}

std::optional<std::string> find_program(std::string_view name,
                                        const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (folder.empty() || folder.front() != '/') {
            continue;
        }
        std::string candidate = join_posix(folder, name);
        struct stat st {};
        // stat follows links, so a link to an executable regular file is found under the link's
        // own path.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace halvoren::platform::os
