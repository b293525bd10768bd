// Finding a program by its bare file name in a list of folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvoren::platform::os {

// The absolute folders of a PATH value, in order. Empty and relative entries are dropped:
// they would name the working folder, which is never searched.
std::vector<std::string> absolute_path_folders(std::string_view path_value);

// The first folder (absolute ones only) that holds an executable regular file named name,
// joined with it; nothing when none does.
std::optional<std::string> find_program(std::string_view name,
                                        const std::vector<std::string>& folders);

}  // namespace halvoren::platform::os
