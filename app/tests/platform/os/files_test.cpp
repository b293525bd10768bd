#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <functional>

#include "platform/os/error.h"
#include "platform/os/folders.h"
#include "platform/os/safe_write.h"
#include "support/temp_folder.h"

namespace halvoren::platform::os {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;

// Every name in folder, so a test can see that no temporary file was left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CreateFolders, MakesEveryMissingLevelPrivate) {
    TempFolder temp;
    const std::string deep = temp / "a b/c/Halvoren";
    ASSERT_TRUE(create_folders(deep, 0700));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mode_of(temp / "a b"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    // Again, and through a link to a folder: both are no failure.
    EXPECT_TRUE(create_folders(deep, 0700));
    fs::create_directory_symlink(temp / "a b", temp.path() / "link");
    EXPECT_TRUE(create_folders(temp / "link/c/Halvoren", 0700));
    EXPECT_TRUE(create_folders(temp / "trailing/", 0700));
    EXPECT_TRUE(fs::is_directory(temp / "trailing"));
}

TEST(CreateFolders, AFileInTheWayIsTheSystemsError) {
    TempFolder temp;
    write_text(temp / "file", "x");
    auto below = create_folders(temp / "file/Halvoren", 0700);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(), error_text(ENOTDIR));
    EXPECT_EQ(below.error(), "Not a directory (os error 20)");
    auto itself = create_folders(temp / "file", 0700);
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error(), "File exists (os error 17)");
}

TEST(CreateOwnFolders, MakesEachLevelPrivateBelowAnyBase) {
    TempFolder temp;
    // A missing base is made with its parents; the levels below it are made one by one.
    const std::string base = temp / "no such/base";
    ASSERT_TRUE(create_own_folders(base, {".halvoren", "Halvoren"}, 0700));
    EXPECT_EQ(mode_of(temp / "no such"), 0700u);
    EXPECT_EQ(mode_of(base + "/.halvoren"), 0700u);
    EXPECT_EQ(mode_of(base + "/.halvoren/Halvoren"), 0700u);
    // Again, found this time; and the base itself is the user's choice, a link included.
    EXPECT_TRUE(create_own_folders(base, {".halvoren", "Halvoren"}, 0700));
    fs::create_directory_symlink(base, temp.path() / "linked base");
    EXPECT_TRUE(create_own_folders(temp / "linked base", {".halvoren", "Halvoren"}, 0700));
    // A file for a base, or in the way of a level, is the system's error.
    write_text(temp / "file", "x");
    EXPECT_EQ(create_own_folders(temp / "file", {"Halvoren"}, 0700),
              std::unexpected(error_text(ENOTDIR)));
    write_text(base + "/other/Halvoren", "x");
    EXPECT_EQ(create_own_folders(base + "/other", {"Halvoren"}, 0700),
              std::unexpected(error_text(ENOTDIR)));
}

// A level that someone else could have planted or can change is refused, found at any
// depth, and nothing is made inside it.
TEST(CreateOwnFolders, RefusesALevelThatIsNotTheUsersOwn) {
    TempFolder temp;
    const std::string elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    struct Case {
        std::string name;
        std::function<void(const std::string& level)> plant;
        int error;
    };
    const Case cases[] = {
        {"link to a folder",
         [&](const std::string& level) { fs::create_directory_symlink(elsewhere, level); }, ELOOP},
        {"dangling link",
         [&](const std::string& level) { fs::create_symlink(temp / "nothing", level); }, ELOOP},
        {"mode 0777",
         [](const std::string& level) {
             fs::create_directory(level);
             ::chmod(level.c_str(), 0777);
         },
         EACCES},
        {"group-writable",
         [](const std::string& level) {
             fs::create_directory(level);
             ::chmod(level.c_str(), 0720);
         },
         EACCES},
        {"writable by others, sticky",
         [](const std::string& level) {
             fs::create_directory(level);
             ::chmod(level.c_str(), 01702);
         },
         EACCES},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const std::string bad : {".halvoren", ".halvoren/Halvoren"}) {
            const std::string base = temp / ("home" + std::to_string(++round));
            fs::create_directory(base);
            if (bad != ".halvoren") {
                ASSERT_EQ(::mkdir((base + "/.halvoren").c_str(), 0700), 0);
            }
            c.plant(base + "/" + bad);
            EXPECT_EQ(create_own_folders(base, {".halvoren", "Halvoren"}, 0700),
                      std::unexpected(error_text(c.error)))
                << c.name << " at " << bad;
        }
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(temp / "nothing"));
}

TEST(CreateOwnFolders, RefusesAFolderOwnedBySomeoneElse) {
    TempFolder temp;
    const std::string level = temp / "Halvoren";
    ASSERT_EQ(::mkdir(level.c_str(), 0700), 0);
    // Only root can give a folder away; root is then the one for whom it is not its own.
    if (::chown(level.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    EXPECT_EQ(create_own_folders(temp.path().string(), {"Halvoren", "deeper"}, 0700),
              std::unexpected(error_text(EACCES)));
    EXPECT_FALSE(fs::exists(level + "/deeper"));
}

TEST(ReplaceFile, WritesPrivateFileAndReplacesTheOldOne) {
    TempFolder temp;
    const std::string path = temp / "vpn.conf";
    write_text(path, "old content that is longer than the new one", fs::perms::all);
    ASSERT_TRUE(replace_file(path, "[Interface]\nPrivateKey = k\n", 0600));
    EXPECT_EQ(read_text(path), "[Interface]\nPrivateKey = k\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"vpn.conf"});

    ASSERT_TRUE(replace_file(path, "", 0600));
    EXPECT_EQ(read_text(path), "");
}

TEST(ReplaceFile, ALinkAtThePathIsReplacedNotFollowed) {
    TempFolder temp;
    const std::string victim = temp / "victim";
    write_text(victim, "precious",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                   fs::perms::others_read);
    const std::string path = temp / "vpn.conf";
    fs::create_symlink(victim, path);
    ASSERT_TRUE(replace_file(path, "secret", 0600));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_text(path), "secret");
    EXPECT_EQ(mode_of(path), 0600u);

    // A dangling link, which a plain open(O_CREAT) would create the target of.
    const std::string dangling = temp / "other.conf";
    fs::create_symlink(temp / "created-through-link", dangling);
    ASSERT_TRUE(replace_file(dangling, "secret", 0600));
    EXPECT_FALSE(fs::exists(temp / "created-through-link"));
    EXPECT_EQ(read_text(dangling), "secret");
}

TEST(ReplaceFile, FailuresLeaveNothingBehind) {
    TempFolder temp;
    // The rename fails after the new file was written: it must not stay.
    const std::string folder_in_the_way = temp / "vpn.conf";
    fs::create_directory(folder_in_the_way);
    write_text(temp / "vpn.conf/keep", "x");
    auto over_folder = replace_file(folder_in_the_way, "secret", 0600);
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"vpn.conf"});
    EXPECT_EQ(names_in(folder_in_the_way), std::vector<std::string>{"keep"});

    // A write that fails halfway: the old file stays whole and the new one goes.
    const std::string path = temp / "kept.conf";
    write_text(path, "old");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto too_large = replace_file(path, "longer than four bytes", 0600);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "File too large (os error 27)");
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"kept.conf", "vpn.conf"}));

    auto no_folder = replace_file(temp / "missing/vpn.conf", "secret", 0600);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halvoren::platform::os
