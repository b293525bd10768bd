// Installing and removing a tunnel with wg-quick, run with root rights. An installed
// tunnel is the interface NAME together with our copy of its configuration in the state
// folder: the copy is what wg-quick needs to take the tunnel down again.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "system_check.h"

namespace halvoren::wireguard_tool {

// Brings up the tunnel of the configuration file source (NAME.conf), first taking down a
// tunnel NAME that we brought up before. owner: see read_config_file.
std::expected<void, std::string> install_tunnel(const std::string& source,
                                                std::optional<uid_t> owner,
                                                const SystemPaths& paths);

// Takes the tunnel NAME down; that no tunnel NAME is up is success.
std::expected<void, std::string> uninstall_tunnel(const std::string& name,
                                                  const SystemPaths& paths);

}  // namespace halvoren::wireguard_tool
