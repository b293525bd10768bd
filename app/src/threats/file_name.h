// The file name sent with an upload: the last ordinary component of the path.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::threats {

// The name sent when a path has none of its own.
inline constexpr std::string_view unknown_file_name = "unknown";

// Windows rules: "\" and "/" both separate, repeated separators count as one, a trailing
// separator is ignored, "." components are dropped, and a drive ("C:"), share
// ("\\server\share"), device ("\\.\NUL") or verbatim ("\\?\C:") prefix and the root are
// no components. A path that ends in ".." or has no ordinary component gives "unknown".
std::string windows_file_name(std::string_view path);

// The same shape under POSIX rules: only "/" separates and there are no prefixes.
std::string posix_file_name(std::string_view path);

// The rule of the platform the program runs on.
std::string upload_file_name(std::string_view path);

}  // namespace halvoren::threats
