// The file name sent with an upload: the last ordinary component of the path.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::threats {

// The name sent when a path has none of its own.
inline constexpr std::string_view unknown_file_name = "unknown";

// The last ordinary component under Windows rules (platform::os::windows_last_name): "\"
// and "/" separate, "." is dropped, a drive, share, device or verbatim prefix and the root
// are no components. A path that ends in "..", has no ordinary component, or whose name
// is not valid UTF-8 gives "unknown".
std::string windows_file_name(std::string_view path);

// The same under POSIX rules: only "/" separates and there are no prefixes.
std::string posix_file_name(std::string_view path);

// The rule of the platform the program runs on.
std::string upload_file_name(std::string_view path);

}  // namespace halvoren::threats
