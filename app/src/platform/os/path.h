// Joining a name to a folder and taking a path apart, by the rules of Windows and of POSIX.
// Both sets are pure text functions, so the Windows rules are testable everywhere; the
// functions without a suffix follow the running system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvoren::platform::os {

// One backslash between the two, unless folder is empty, already ends in a backslash or a
// slash, or is a bare drive letter with its colon ("C:"). Nothing else is changed.
std::string join_windows(std::string_view folder, std::string_view name);

// One slash between the two, unless folder is empty or already ends in a slash.
std::string join_posix(std::string_view folder, std::string_view name);

using JoinFunction = std::string (*)(std::string_view folder, std::string_view name);

// The last ordinary component of a path, under Windows rules: "\" and "/" both separate,
// repeated separators count as one, a trailing separator is ignored, "." components are
// dropped, and a drive ("C:"), share ("\\server\share"), device ("\\.\NUL") or verbatim
// ("\\?\C:") prefix and the root are no components. Nothing when the last component left
// is ".." or there is none.
std::optional<std::string_view> windows_last_name(std::string_view path);

// The same under POSIX rules: only "/" separates and there are no prefixes.
std::optional<std::string_view> posix_last_name(std::string_view path);

// The running system's join and last ordinary component.
std::string join(std::string_view folder, std::string_view name);
std::optional<std::string_view> last_name(std::string_view path);

// The folder part of a path of the running system: "." for a bare name, the root for a
// name in the root.
std::string parent_folder(std::string_view path);
// The last component of a path of the running system, as it stands.
std::string_view file_name(std::string_view path);

}  // namespace halvoren::platform::os
