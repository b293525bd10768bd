#include "platform/os/program_search.h"
#include "platform/os/utf8.h"
#include "vpn/tunnel.h"

namespace halvoren::vpn {

TunnelEnvironment process_tunnel_environment() {
    return {.getenv = platform::os::process_getenv,
            .own_folder = platform::os::executable_folder()};
}

DataFolder data_folder_levels(const platform::os::GetEnv& getenv) {
    const auto usable = [&](const char* name) -> std::optional<std::string> {
        auto value = getenv(name);
        if (value && platform::os::is_valid_utf8(*value)) {
            return value;
        }
        return std::nullopt;
    };
    if (auto appdata = usable("APPDATA")) {
        return {.base = std::move(*appdata), .own = {"Halvoren"}};
    }
    if (auto home = usable("HOME")) {
        return {.base = std::move(*home), .own = {".halvoren", "Halvoren"}};
    }
    return {.base = "/tmp", .own = {".halvoren", "Halvoren"}};
}

std::string data_folder(const platform::os::GetEnv& getenv, platform::os::JoinFunction join) {
    DataFolder levels = data_folder_levels(getenv);
    std::string folder = std::move(levels.base);
    for (const auto& name : levels.own) {
        folder = join(folder, name);
    }
    return folder;
}

std::vector<std::string> tool_search_folders(const TunnelEnvironment& env) {
    std::vector<std::string> folders;
    if (env.own_folder) {
        folders.push_back(*env.own_folder);
    }
    if (const auto path = env.getenv("PATH")) {
        for (auto& folder : platform::os::absolute_path_folders(*path)) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

}  // namespace halvoren::vpn
