/*
 * Checks the UTF-8 validator and lossy decoder against one shared table of byte strings. It then
 * checks the Windows and POSIX path joiners and the parent-folder and file-name splitters against
 * expected strings. Each row's label or folder is streamed into failed expectations, so a failing
 * row names itself.
 */
#include <gtest/gtest.h>

#include "platform/os/path.h"
#include "platform/os/utf8.h"

namespace halvoren::platform::os {
namespace {

struct Utf8Case {
    const char* label;
    std::string bytes;
    bool valid;
    std::string decoded;
};

TEST(Utf8, ValidityAndLossyDecoding) {
    // This holds the three UTF-8 bytes of the replacement character that rejected input decodes
    // to. The number of copies differs per row: the overlong three-byte row expects three, while
    // the truncated four-byte row expects one.
    const std::string fffd = "\xEF\xBF\xBD";
    const Utf8Case cases[] = {
        {"empty", "", true, ""},
        {"ascii with line break", "tunnel up\n", true, "tunnel up\n"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x92", true,
         "\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x92"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80z", false, "a" + fffd + "z"},
        {"invalid lead bytes", "\xFF\xFE", false, fffd + fffd},
        {"overlong slash", "\xC0\xAF", false, fffd + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", false, fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
        // A truncated sequence is one maximal subpart: one replacement, then what follows.
        {"truncated four-byte", "\xF0\x9F\x94z", false, fffd + "z"},
        {"truncated at the end", "ok\xE2\x80", false, "ok" + fffd},
        {"NUL is text", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Both functions run on every row, and each row marked valid expects decoding to hand back
        // its bytes unchanged.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << c.label;
    }
}

struct JoinCase {
    std::string folder;
    std::string name;
    std::string joined;
};

TEST(Path, WindowsJoinRule) {
    // These rows fix when a backslash is inserted. None is added after an empty folder, after a
    // trailing separator of either kind, or after a single-letter drive such as "C:" or "z:",
    // which gives the drive-relative "C:Halvoren". One is added otherwise, including after "/tmp",
    // "1:" and "CD:".
    const JoinCase cases[] = {
        {R"(C:\Users\user1\AppData\Roaming)", "Halvoren",
         R"(C:\Users\user1\AppData\Roaming\Halvoren)"},
        {R"(C:\Users\user1\AppData\Roaming\Halvoren)", "vpn.conf",
         R"(C:\Users\user1\AppData\Roaming\Halvoren\vpn.conf)"},
        {"/tmp", ".halvoren", R"(/tmp\.halvoren)"},
        {"", "Halvoren", "Halvoren"},
        {"C:", "Halvoren", "C:Halvoren"},
        {"z:", "Halvoren", "z:Halvoren"},
        {R"(C:\)", "Halvoren", R"(C:\Halvoren)"},
        {"D:/data/", "Halvoren", "D:/data/Halvoren"},
        {"1:", "Halvoren", R"(1:\Halvoren)"},  // not a drive letter
        {"CD:", "Halvoren", R"(CD:\Halvoren)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_windows(c.folder, c.name), c.joined) << c.folder;
    }
}

TEST(Path, PosixJoinAndSplit) {
    // Unlike the Windows rule, only a trailing forward slash suppresses the separator. So "C:" and
    // a backslash path both get "/" before the name.
    const JoinCase cases[] = {
        {"/home/user1", ".halvoren", "/home/user1/.halvoren"},
        {"/", "tmp", "/tmp"},
        {"/data/", "Halvoren", "/data/Halvoren"},
        {"", "Halvoren", "Halvoren"},
        {"C:", "Halvoren", "C:/Halvoren"},
        {R"(C:\x)", "Halvoren", R"(C:\x/Halvoren)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_posix(c.folder, c.name), c.joined) << c.folder;
    }
    EXPECT_EQ(parent_folder("/a/b/vpn.conf"), "/a/b");
    EXPECT_EQ(parent_folder("/vpn.conf"), "/");
    // A bare file name has no folder part, so its parent is "."; a file directly under the root
    // keeps "/" as its parent.
    EXPECT_EQ(parent_folder("vpn.conf"), ".");
    EXPECT_EQ(parent_folder("Halvoren/vpn.conf"), "Halvoren");
    EXPECT_EQ(file_name("/a/b/vpn.conf"), "vpn.conf");
    EXPECT_EQ(file_name("vpn.conf"), "vpn.conf");
}

}  // namespace
}  // namespace halvoren::platform::os
