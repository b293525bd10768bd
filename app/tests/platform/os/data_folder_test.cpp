// The data folder of the program: where it lies, by the environment, and its levels joined
// by either system's rules.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/os/data_folder.h"

namespace halvoren::platform::os {
namespace {

// APPDATA is used when set, even when empty, which leaves a relative path; otherwise HOME with
// .halvoren below it; otherwise /tmp with .halvoren. The Windows join adds no separator after a
// bare drive such as C: or after a value already ending in one.
TEST(DataFolder, WindowsExamples) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string conf;
    };
    const Case cases[] = {
        {{{"APPDATA", R"(C:\Users\user1\AppData\Roaming)"}, {"HOME", "C:\\elsewhere"}},
         R"(C:\Users\user1\AppData\Roaming\Halvoren\vpn.conf)"},
        {{{"HOME", R"(C:\Users\user1)"}}, R"(C:\Users\user1\.halvoren\Halvoren\vpn.conf)"},
        {{}, R"(/tmp\.halvoren\Halvoren\vpn.conf)"},
        {{{"APPDATA", ""}, {"HOME", "C:\\Users\\user1"}}, R"(Halvoren\vpn.conf)"},
        {{{"APPDATA", "C:"}}, R"(C:Halvoren\vpn.conf)"},
        {{{"APPDATA", "D:\\"}}, R"(D:\Halvoren\vpn.conf)"},
        // A value that is not valid Unicode counts as not set.
        {{{"APPDATA", "C:\\Users\\\xFF"}, {"HOME", "C:\\Users\\user1"}},
         R"(C:\Users\user1\.halvoren\Halvoren\vpn.conf)"},
        {{{"APPDATA", "\xC0\xAF"}, {"HOME", "\xED\xA0\x80"}},
         R"(/tmp\.halvoren\Halvoren\vpn.conf)"},
    };
    for (const auto& c : cases) {
        // Stands in for the process environment: a name missing from the case's map reads as
        // unset.
        const GetEnv getenv = [&](const std::string& name) {
            const auto it = c.vars.find(name);
            return it == c.vars.end() ? std::nullopt : std::optional(it->second);
        };
        // The folder is built with the same Windows join used for the file name, so every level is
        // joined with a backslash.
        const auto folder = data_folder_path(user_data_folder(getenv, "Halvoren"), join_windows);
        EXPECT_EQ(join_windows(folder, "vpn.conf"), c.conf);
    }
}

// The default join uses '/' and does not double a trailing one: /roaming/ and Halvoren give
// /roaming/Halvoren.
TEST(DataFolder, PosixJoins) {
    const auto with = [](std::map<std::string, std::string> vars) {
        return data_folder_path(user_data_folder(
            [vars](const std::string& name) {
                const auto it = vars.find(name);
                return it == vars.end() ? std::nullopt : std::optional(it->second);
            },
            "Halvoren"));
    };
    EXPECT_EQ(with({{"APPDATA", "/roaming/"}, {"HOME", "/home/u"}}), "/roaming/Halvoren");
    EXPECT_EQ(with({{"HOME", "/home/u"}}), "/home/u/.halvoren/Halvoren");
    // HOME that is not valid UTF-8 counts as unset, so the /tmp fallback is used.
    EXPECT_EQ(with({{"HOME", "/home/\xFF"}}), "/tmp/.halvoren/Halvoren");
    EXPECT_EQ(with({}), "/tmp/.halvoren/Halvoren");
    EXPECT_EQ(with({{"APPDATA", ""}}), "Halvoren");
}

}  // namespace
}  // namespace halvoren::platform::os
