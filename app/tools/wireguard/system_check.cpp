/*
 * Checks, before the tunnel tool changes anything, that wg-quick and the programs it will run can
 * be found, and returns the first missing piece as one line naming a package. Lookups go through
 * SystemPaths. process_system_paths reads PATH and WG_QUICK_USERSPACE_IMPLEMENTATION from this
 * process, while elevated_system_paths builds the folder list that pkexec will give the elevated
 * run. check_can_bring_up calls find_wg_quick first, then checks in turn for the kernel module or
 * the userspace program, resolvconf when DNS is set, and a firewall tool for a full tunnel.
 */
#include "system_check.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/os/path.h"
#include "platform/os/program_search.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

bool have(std::string_view program, const SystemPaths& paths) {
    // A name containing a slash is taken as a path and only needs to be executable. Any other name
    // is searched for in the given folders.
    if (program.find('/') != std::string_view::npos) {
        return ::access(std::string(program).c_str(), X_OK) == 0;
    }
    return os::find_program(program, paths.path_folders).has_value();
}

bool file_mentions(const std::string& path, std::string_view text) {
    // A missing or unreadable file gives empty content, so the answer is false rather than an
    // error.
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

// Loaded already, or a module that ip link add will load on demand.
bool kernel_has_wireguard() {
    if (::access("/sys/module/wireguard", F_OK) == 0) {
        return true;
    }
    utsname names{};
    if (::uname(&names) != 0) {
        return false;
    }
    // Looks in /lib/modules/<release> for the running kernel. A mention of wireguard.ko in either
    // modules.builtin or modules.dep counts.
    const std::string modules = std::string("/lib/modules/") + names.release;
    return file_mentions(modules + "/modules.builtin", "/wireguard.ko") ||
           file_mentions(modules + "/modules.dep", "/wireguard.ko");
}

}  // namespace

SystemPaths process_system_paths() {
    SystemPaths paths;
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty, which leaves no folders to search.
    paths.path_folders = os::absolute_path_folders(path != nullptr ? path : "");
    // An empty variable counts as unset, so later checks fall back to wireguard-go.
    if (const char* userspace = std::getenv("WG_QUICK_USERSPACE_IMPLEMENTATION");
        userspace != nullptr && userspace[0] != '\0') {
        paths.userspace_implementation = userspace;
    }
    return paths;
}

SystemPaths elevated_system_paths(const SystemPaths& user) {
    SystemPaths elevated;
    // pkexec's folders come first, and folders repeated from the user's PATH are dropped. For a
    // PATH of /usr/local/bin:/usr/bin the result is /usr/sbin, /usr/bin, /sbin, /bin,
    // /usr/local/bin.
    elevated.path_folders.assign(std::begin(pkexec_path_folders), std::end(pkexec_path_folders));
    for (const auto& folder : user.path_folders) {
        if (std::ranges::find(elevated.path_folders, folder) == elevated.path_folders.end()) {
            elevated.path_folders.push_back(folder);
        }
    }
    // pkexec clears the environment, so the elevated run uses wireguard-go whatever the user
    // set: userspace_implementation stays empty.
    return elevated;
}

std::expected<std::string, std::string> find_wg_quick(const SystemPaths& paths) {
    auto program = os::find_program("wg-quick", paths.path_folders);
    // Both wg-quick and wg must be found. If either is missing, the same install message is
    // returned.
    if (!program || !have("wg", paths)) {
        return std::unexpected(
            std::string("WireGuard's tools are not installed: install wireguard-tools (apt install "
                        "wireguard-tools)"));
    }
    return *program;
}

std::expected<void, std::string> check_can_bring_up(const TunnelConfig& config,
                                                    const SystemPaths& paths) {
    auto wg_quick = find_wg_quick(paths);
    if (!wg_quick) {
        return std::unexpected(wg_quick.error());
    }
    // wg-quick puts its own folder first on the PATH of everything it runs.
    SystemPaths seen = paths;
    seen.path_folders.insert(seen.path_folders.begin(), os::parent_folder(*wg_quick));

    // The userspace program is needed only when the kernel lacks WireGuard. A set
    // WG_QUICK_USERSPACE_IMPLEMENTATION replaces wireguard-go as the program looked for.
    if (!kernel_has_wireguard() &&
        !have(seen.userspace_implementation.value_or("wireguard-go"), seen)) {
        return std::unexpected(
            std::string("This system has neither the kernel's WireGuard nor wireguard-go: install "
                        "wireguard-go (apt install wireguard-go)"));
    }
    if (config.sets_dns && !have("resolvconf", seen)) {
        return std::unexpected(
            std::string("The VPN configuration sets DNS servers, which needs resolvconf: install "
                        "openresolv or systemd-resolved (apt install openresolv)"));
    }
    // nft alone covers both address families. Otherwise each fully tunnelled family needs its own
    // restore tool, so an IPv4-only full tunnel needs iptables-restore but not ip6tables-restore.
    const bool firewall =
        have("nft", seen) || ((!config.full_tunnel_ipv4 || have("iptables-restore", seen)) &&
                              (!config.full_tunnel_ipv6 || have("ip6tables-restore", seen)));
    // A split tunnel needs no firewall tool, whatever the value of firewall.
    if ((config.full_tunnel_ipv4 || config.full_tunnel_ipv6) && !firewall) {
        return std::unexpected(
            std::string("A full tunnel (0.0.0.0/0 or ::/0) needs nft or iptables-restore: install "
                        "nftables (apt install nftables)"));
    }
    return {};
}

}  // namespace halvoren::wireguard_tool
