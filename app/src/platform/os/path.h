// Joining a name to a folder, by the rules of Windows and of POSIX. Both are pure text
// functions, so the Windows rule is testable everywhere; `join` is the running system's.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::os {

// One backslash between the two, unless folder is empty, already ends in a backslash or a
// slash, or is a bare drive letter with its colon ("C:"). Nothing else is changed.
std::string join_windows(std::string_view folder, std::string_view name);

// One slash between the two, unless folder is empty or already ends in a slash.
std::string join_posix(std::string_view folder, std::string_view name);

using JoinFunction = std::string (*)(std::string_view folder, std::string_view name);

inline std::string join(std::string_view folder, std::string_view name) {
    return join_posix(folder, name);
}

// The folder part of a POSIX path: "." for a bare name, "/" for a name in the root.
std::string parent_folder(std::string_view path);
// The last component of a POSIX path.
std::string_view file_name(std::string_view path);

}  // namespace halvoren::platform::os
