// The scripts the shell puts into the top frame of its own page, before the page's own.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::webshell {

// The name of the script message channel the bridge posts on.
inline constexpr std::string_view bridge_channel = "halvoren";

// window.__HALVOREN__.invoke(name, args): one call over the channel, carrying the key of
// this page load; the promise settles once with the shell's answer.
std::string bridge_script(std::string_view key);

// Turns a click on a link that opens a new browsing context into the opener's operation.
std::string_view opener_script();

// Stands in for the page's Notification interface.
std::string_view notification_script();

}  // namespace halvoren::platform::webshell
