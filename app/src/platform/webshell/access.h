// Who may run what: the access decision for one call from a page.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::webshell {

// The shell's local origin: the program's own page is served from halvoren://localhost/.
inline constexpr std::string_view local_scheme = "halvoren";
inline constexpr std::string_view local_host = "localhost";

// True when the address's origin is exactly the local origin: same scheme, same host, no
// port and no user information. Look-alikes such as halvoren://localhost.evil or
// halvoren://localhost:1 are other origins.
bool is_local_origin(std::string_view uri);

// Operations of the shell and its plugins are named "plugin:{plugin}|{operation}".
bool is_plugin_operation(std::string_view command);

// Whether the view may go to this address. The window only ever shows the program's own page:
// every navigation away is refused, since WebKit does not say whether a navigation is the top
// frame's. A frame's inline document (about:srcdoc) belongs to the page that holds it.
bool may_navigate_to(std::string_view uri);

enum class Access {
    Handler,  // hand the call to the program's command handler
    Denied,   // answer "Command {name} not allowed by ACL" and run nothing
};

// The page holds no permission: only the program's own commands, called from the program's
// own page with the key of its current load, reach the handler.
Access decide_access(std::string_view command, std::string_view page_uri, bool key_matches);

// The rejections the shell itself gives.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace halvoren::platform::webshell
