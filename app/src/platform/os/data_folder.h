// Where a program keeps the data of the user who runs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/environment.h"
#include "platform/os/path.h"

namespace halvoren::platform::os {

// A data folder as the folder it lies in and the levels below that which are the
// program's own, so that each of those can be made and checked in turn.
struct DataFolder {
    std::string base;
    std::vector<std::string> own;
};

// The data folder of the program called name: [name] in the user's application-data
// folder (APPDATA); else ["." + name in lower case, name] in the home folder (HOME); else
// the same in "/tmp". A variable counts only when its value is valid UTF-8.
DataFolder user_data_folder(const GetEnv& getenv, std::string_view name);

// The folder's levels joined into one path, by the running system's rules unless told.
std::string data_folder_path(const DataFolder& folder, JoinFunction join_with = join);

}  // namespace halvoren::platform::os
