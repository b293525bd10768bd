/*
 * Decides whether an address is the shell's own page and whether one call from a page reaches the
 * command handler. is_local_origin parses the scheme and authority by hand, and both
 * may_navigate_to and decide_access build on it. decide_access also needs a matching key and a
 * command that is no plugin operation. The two text helpers build the shell's rejection messages.
 */
#include "platform/webshell/access.h"

namespace halvoren::platform::webshell {

bool is_local_origin(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(0, colon) != local_scheme) {
        return false;
    }
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return false;
    }
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The authority must be the bare host: a port, user information or anything else makes
    // it another origin.
    return authority == local_host;
}

bool may_navigate_to(std::string_view uri) {
    return is_local_origin(uri) || uri == "about:srcdoc";
}

bool is_plugin_operation(std::string_view command) {
    return command.starts_with("plugin:");
}

Access decide_access(std::string_view command, std::string_view page_uri, bool key_matches) {
    if (!key_matches || !is_local_origin(page_uri)) {
        return Access::Denied;
    }
    // Plugin operations are refused even from the local page with a matching key.
    if (is_plugin_operation(command)) {
        return Access::Denied;
    }
    return Access::Handler;
}

std::string not_allowed_text(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" not allowed by ACL");
    return text;
}

std::string not_found_text(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" not found");
    return text;
}

}  // namespace halvoren::platform::webshell
