// The files and names the tunnel tool works with: the configuration it is handed, what an
// installed tunnel leaves in the state folder, and the tunnel's interface.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvoren::wireguard_tool {

// wg-quick names the interface after the file, and takes only these names.
bool valid_tunnel_name(std::string_view name);

// NAME of a path ending in NAME.conf, or why the file cannot name a tunnel.
std::expected<std::string, std::string> tunnel_name_of(std::string_view path);

// The configuration's bytes. Without owner the file is read with the rights we have. With
// owner (we run as root for that user) only a regular file of owner's that no one else
// may write is read, reached from / through folders of owner's or root's that no one else
// may change (symbolic links are followed only where they lie in such a folder): root must
// read nothing on request that another user could have put in its way.
std::expected<std::string, std::string> read_config_file(const std::string& path,
                                                         std::optional<uid_t> owner);

// What the state folder holds for tunnel NAME while anything of it may be left: our copy
// of its configuration, and the firewall mark that names a full tunnel's routing table.
std::string copy_file(const std::string& name);
std::string mark_file(const std::string& name);

// A network interface of that name exists in this network namespace.
bool interface_exists(const std::string& name);

// Anything of tunnel NAME is left that only root can take away: the interface, our copy
// of its configuration or its saved firewall mark (and with them, what a tunnel that died
// left: routing rules, the firewall table, the DNS entry). Needs no rights: when it cannot
// tell, it says yes.
bool tunnel_leftovers_exist(const std::string& name);

}  // namespace halvoren::wireguard_tool
