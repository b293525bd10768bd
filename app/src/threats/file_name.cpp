/*
 * Picks the upload's file name under Windows, POSIX or the running platform's path rules, each
 * mapping a nameless or non-UTF-8 result to unknown_file_name.
 */
#include "threats/file_name.h"

#include <optional>

#include "platform/os/path.h"
#include "platform/os/utf8.h"

namespace halvoren::threats {

namespace os = platform::os;

namespace {

std::string named_or_unknown(std::optional<std::string_view> name) {
    // A missing component and invalid UTF-8 give the same fallback, so the returned name is always
    // valid UTF-8.
    if (!name || !os::is_valid_utf8(*name)) {
        return std::string(unknown_file_name);
    }
    return std::string(*name);
}

}  // namespace

std::string windows_file_name(std::string_view path) {
    return named_or_unknown(os::windows_last_name(path));
}

std::string posix_file_name(std::string_view path) {
    return named_or_unknown(os::posix_last_name(path));
}

std::string upload_file_name(std::string_view path) {
    return named_or_unknown(os::last_name(path));
}

}  // namespace halvoren::threats
