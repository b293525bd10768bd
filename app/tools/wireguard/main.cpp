// wireguard.exe for Linux: installs a tunnel from a configuration file and removes it
// again by name, with wg-quick doing the work.
//
//   wireguard.exe /installtunnelservice <path of NAME.conf>
//   wireguard.exe /uninstalltunnelservice <NAME>
//
// The configuration is read by an allow-list of wg-quick's keys and rewritten, and
// wg-quick brings the interface NAME up from our own copy in a folder only root can change
// (/run/halvoren-wireguard). Connecting again
// replaces a tunnel that is up; removing a tunnel of which nothing is left succeeds. Run by
// a normal user, the tool asks for root rights through pkexec. Exits 0 on success; otherwise
// writes one line on standard error that says why, and exits 1. wg-quick's own output
// goes to standard output and to wireguard.log in the state folder.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config_reader.h"
#include "elevation.h"
#include "platform/os/path.h"
#include "system_check.h"
#include "tunnel_files.h"
#include "tunnel_service.h"

namespace wg = halvoren::wireguard_tool;

namespace {

constexpr const char* usage =
    "usage: wireguard.exe /installtunnelservice <path of NAME.conf> | /uninstalltunnelservice "
    "<NAME>";

int finish(const std::expected<void, std::string>& done) {
    if (!done) {
        std::cerr << done.error() << '\n';
        return 1;
    }
    return 0;
}

// The user pkexec ran us for: its files are the only ones we read as root.
std::optional<uid_t> asking_user() {
    const char* uid = std::getenv("PKEXEC_UID");
    if (uid == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(uid, &end, 10);
    if (errno != 0 || end == uid || *end != '\0' || value > UINT_MAX) {
        return static_cast<uid_t>(-1);  // owns nothing
    }
    return static_cast<uid_t>(value);
}

// pkexec starts its program in root's home, so a relative path must be made whole first.
std::string absolute(const std::string& path) {
    if (path.starts_with('/')) {
        return path;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return path;
    }
    return halvoren::platform::os::join(cwd, path);
}

int install(const std::string& source) {
    const auto paths = wg::process_system_paths();
    if (::geteuid() == 0) {
        return finish(wg::install_tunnel(source, asking_user().value_or(::getuid()), paths));
    }
    // Everything that needs no rights is checked before anyone is asked for a password.
    auto name = wg::tunnel_name_of(source);
    if (!name) {
        return finish(std::unexpected(name.error()));
    }
    auto content = wg::read_config_file(source, std::nullopt);
    if (!content) {
        return finish(std::unexpected(content.error()));
    }
    auto config = wg::read_tunnel_config(*content);
    if (!config) {
        return finish(std::unexpected(config.error()));
    }
    if (auto ready = wg::check_can_bring_up(*config, wg::elevated_system_paths(paths)); !ready) {
        return finish(ready);
    }
    return wg::run_elevated({"/installtunnelservice", absolute(source)}, "connect");
}

int uninstall(const std::string& name) {
    if (::geteuid() == 0) {
        return finish(wg::uninstall_tunnel(name, asking_user().value_or(::getuid()),
                                           wg::process_system_paths()));
    }
    if (!wg::valid_tunnel_name(name)) {
        return finish(std::unexpected("Not a tunnel name: " + name));
    }
    if (!wg::tunnel_leftovers_exist(name)) {
        return 0;  // nothing of it is left, so nothing needs root rights
    }
    return wg::run_elevated({"/uninstalltunnelservice", name}, "disconnect");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "/installtunnelservice") {
        return install(args[1]);
    }
    if (args.size() == 2 && args[0] == "/uninstalltunnelservice") {
        return uninstall(args[1]);
    }
    std::cerr << usage << '\n';
    return 1;
}
