/*
 * Text-only path handling under two rule sets. The Windows functions strip a drive, share, device
 * or verbatim prefix before looking at components, and the POSIX ones take the path whole. Both
 * last-name functions share one scanner that is told which characters separate. The returned views
 * point into the caller's string.
 */
#include "platform/os/path.h"

#include <cctype>
#include <cstddef>

namespace halvoren::platform::os {

namespace {

// The unsigned char cast keeps isalpha defined for bytes above 0x7F.
bool is_bare_drive(std::string_view folder) {
    return folder.size() == 2 && folder[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(folder[0])) != 0;
}

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}
bool is_posix_separator(char c) {
    return c == '/';
}

// The last ordinary component of rest, or nothing when the last component left after
// dropping "." is ".." or there is none.
template <typename IsSeparator>
std::optional<std::string_view> last_component(std::string_view rest, IsSeparator is_separator) {
    // Each pass skips separators, then takes the run up to the next one. Empty runs and "." leave
    // last as it was: "a/b/./" gives a, b, "." and an empty run, so the result is "b".
    std::string_view last;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < rest.size() && !is_separator(rest[i])) {
            ++i;
        }
        const std::string_view component = rest.substr(start, i - start);
        if (!component.empty() && component != ".") {
            last = component;
        }
    }
    // Only a final ".." fails: "../a" still gives "a", while "a/.." and an empty rest give
    // nothing.
    if (last.empty() || last == "..") {
        return std::nullopt;
    }
    return last;
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Index just past the next separator-delimited component starting at from (the
// component itself is part of a prefix).
std::size_t skip_component(std::string_view path, std::size_t from) {
    while (from < path.size() && !is_windows_separator(path[from])) {
        ++from;
    }
    return from;
}

std::size_t skip_separator(std::string_view path, std::size_t from) {
    return from < path.size() && is_windows_separator(path[from]) ? from + 1 : from;
}

// The length of the Windows prefix of path: verbatim ("\\?\C:", "\\?\UNC\server\share",
// "\\?\name"), device ("\\.\NUL"), share ("\\server\share") or drive ("C:").
std::size_t windows_prefix_length(std::string_view path) {
    const bool two_separators =
        path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1]);
    if (two_separators) {
        const bool marked =
            path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_windows_separator(path[3]);
        if (marked && path[2] == '?') {
            const std::string_view rest = path.substr(4);
            if (rest.size() >= 3 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
                (rest.size() == 3 || is_windows_separator(rest[3]))) {
                // Index 7 is the separator after "\\?\UNC"; the server and then the share follow
                // it. Example: "\\?\UNC\srv\sh\x" ends the server at 11 and the share at 14, so
                // the prefix is 14 long.
                const std::size_t server_end = skip_component(path, skip_separator(path, 7));
                return skip_component(path, skip_separator(path, server_end));
            }
            if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
                // The four marker characters plus the letter and its colon, so "\\?\C:" is 6 long.
                return 6;
            }
            return skip_component(path, 4);
        }
        if (marked) {
            return skip_component(path, 4);
        }
        const std::size_t server_end = skip_component(path, 2);
        if (server_end == 2) {
            // Three or more leading separators: a root, not a share.
            return 0;
        }
        // Example: "\\srv\sh\a" ends the server at 5 and the share at 8, which leaves "\a" to
        // scan.
        return skip_component(path, skip_separator(path, server_end));
    }
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        return 2;
    }
    return 0;
}

}  // namespace

std::string join_windows(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // A bare drive gets no backslash, so "C:" and "x" give the drive-relative "C:x" rather than a
    // path from that drive's root.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' &&
        !is_bare_drive(folder)) {
        out += '\\';
    }
    out += name;
    return out;
}

std::string join_posix(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!folder.empty() && folder.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

std::optional<std::string_view> windows_last_name(std::string_view path) {
    // Only what follows the prefix is scanned, so "C:" alone or "\\srv\sh\" gives nothing.
    return last_component(path.substr(windows_prefix_length(path)), is_windows_separator);
}

std::optional<std::string_view> posix_last_name(std::string_view path) {
    return last_component(path, is_posix_separator);
}

}  // namespace halvoren::platform::os
