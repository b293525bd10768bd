// What the value of each wg-quick setting may be. wg-quick hands Address and DNS to bash
// unquoted, as root, and ip, resolvconf and wg take whatever they are given, so a value is
// held to the form its key takes: nothing a shell would expand, nothing to guess at.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

namespace halvoren::wireguard_tool {

struct ValueRefusal {
    // The value, or the entry of a list, that is not what the key takes.
    std::string_view item;
    bool in_list = false;
    // A key's value, which is not to be repeated in a message that may be shown or logged.
    bool secret = false;
    // What the key takes, worded to follow "Address takes only".
    std::string_view takes;
};

// The entries of value in the order wg-quick would take them (a single entry for a key
// that takes one value, none for an empty list), or what is wrong with it. key is the
// setting in its usual spelling.
std::expected<std::vector<std::string_view>, ValueRefusal> check_value(std::string_view key,
                                                                       std::string_view value);

// Whether wg-quick hands this DNS entry to resolvconf as a server rather than as a search
// domain.
bool names_dns_server(std::string_view entry);

}  // namespace halvoren::wireguard_tool
