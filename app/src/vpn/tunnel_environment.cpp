/*
 * Builds the process's tunnel environment and the ordered list of folders in which the tool is
 * looked for.
 */
#include "platform/os/program_search.h"
#include "vpn/tunnel.h"

namespace halvoren::vpn {

TunnelEnvironment process_tunnel_environment() {
    return {.getenv = platform::os::process_getenv,
            .own_folder = platform::os::executable_folder()};
}

std::vector<std::string> tool_search_folders(const TunnelEnvironment& env) {
    std::vector<std::string> folders;
    // With no known executable folder, the list starts with the folders from PATH.
    if (env.own_folder) {
        folders.push_back(*env.own_folder);
    }
    if (const auto path = env.getenv("PATH")) {
        // Only the absolute folders of PATH are added, after the own folder.
        for (auto& folder : platform::os::absolute_path_folders(*path)) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

}  // namespace halvoren::vpn
