// Reading a downloaded tunnel configuration the way wg-quick reads it, and keeping only
// what wg-quick and wg take as settings, each with a value of the form its key takes.
// Anything else is refused rather than passed on: wg-quick runs as root, runs some keys as
// shell commands and hands others to bash unquoted.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace halvoren::wireguard_tool {

struct TunnelConfig {
    // The configuration rewritten by us: "[Interface]" / "[Peer]" and "Key = value" lines
    // with the keys in their usual spelling, one entry of a list a line, no comments, LF
    // line ends.
    std::string text;
    // wg-quick will hand DNS servers to resolvconf.
    bool sets_dns = false;
    // wg-quick will route everything through the tunnel, which needs firewall marks.
    bool full_tunnel_ipv4 = false;
    bool full_tunnel_ipv6 = false;
};

// The rewritten configuration, or one line that names the line number and the key that
// was refused and why.
std::expected<TunnelConfig, std::string> read_tunnel_config(std::string_view content);

}  // namespace halvoren::wireguard_tool
