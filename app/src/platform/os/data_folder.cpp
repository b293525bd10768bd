/*
 * Chooses a user's data folder from environment variables and joins its levels into one path. The
 * result of user_data_folder is the input that data_folder_path expects.
 */
#include "platform/os/data_folder.h"

#include <cctype>
#include <optional>
#include <utility>

#include "platform/os/utf8.h"

namespace halvoren::platform::os {

DataFolder user_data_folder(const GetEnv& getenv, std::string_view name) {
    const auto usable = [&](const char* variable) -> std::optional<std::string> {
        auto value = getenv(variable);
        if (value && is_valid_utf8(*value)) {
            return value;
        }
        return std::nullopt;
    };
    if (auto appdata = usable("APPDATA")) {
        return {.base = std::move(*appdata), .own = {std::string(name)}};
    }
    // For name "Halvoren" and HOME "/home/u", the path becomes "/home/u/.halvoren/Halvoren".
    std::string hidden = ".";
    for (const char c : name) {
        hidden += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<std::string> own = {std::move(hidden), std::string(name)};
    if (auto home = usable("HOME")) {
        return {.base = std::move(*home), .own = std::move(own)};
    }
    return {.base = "/tmp", .own = std::move(own)};
}

std::string data_folder_path(const DataFolder& folder, JoinFunction join_with) {
    std::string path = folder.base;
    for (const auto& level : folder.own) {
        // Levels are joined one at a time, left to right, so each level lies inside the one before
        // it.
        path = join_with(path, level);
    }
    return path;
}

}  // namespace halvoren::platform::os
