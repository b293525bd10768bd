// The files and names the tunnel tool works with: the configuration it is handed, the
// folder of its own in which installed tunnels are kept, and the tunnel's interface.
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

// The configuration's bytes. With owner set (the tool runs as root for that user), the
// file must be a regular file of that user: root must not read other files on request.
std::expected<std::string, std::string> read_config_file(const std::string& path,
                                                         std::optional<uid_t> owner);

// The folder that holds installed tunnels' configurations and wg-quick's log:
// $XDG_RUNTIME_DIR/halvoren-wireguard, else /run/halvoren-wireguard. Created if missing;
// refused unless it is a folder of ours that no one else may enter.
std::expected<std::string, std::string> state_folder();

// A network interface of that name exists in this network namespace.
bool interface_exists(const std::string& name);

// Appends one run's output to the log, starting it afresh once it has grown large.
void append_log(const std::string& log, std::string_view heading, std::string_view text);

}  // namespace halvoren::wireguard_tool
