// Installing and removing a tunnel with wg-quick, run with root rights. An installed
// tunnel is the interface NAME together with what we keep of it in the state folder: our
// copy of its configuration (what wg-quick takes it down with) and, for a full tunnel, the
// firewall mark that names its routing table. Both are written before the system is
// changed and removed only once nothing of the tunnel is left, so a tunnel that died, or
// a run that was cut short, is cleaned up by the next disconnect. One run changes the
// system at a time, and each writes what it did to wireguard.log.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "system_check.h"

namespace halvoren::wireguard_tool {

// Brings up the tunnel of the configuration file source (NAME.conf), first taking down a
// tunnel NAME that we brought up before. user: whom the run is for (the user pkexec ran
// us for, or the real user); only a file of theirs is read, and they may read the log.
std::expected<void, std::string> install_tunnel(const std::string& source, uid_t user,
                                                const SystemPaths& paths);

// Takes the tunnel NAME down, or what is left of it; that nothing of it is left is success.
std::expected<void, std::string> uninstall_tunnel(const std::string& name, uid_t user,
                                                  const SystemPaths& paths);

}  // namespace halvoren::wireguard_tool
