/*
 * Tests the web shell's access rules: which URIs count as the program's own local origin, and
 * which the embedded page may navigate to. It also tests how a command name, the calling page's
 * URI and a key match combine into an Access decision, and the texts of rejections. Every table
 * pairs an input with the expected answer, and the input is streamed back as the failure label.
 */
#include "platform/webshell/access.h"

#include <gtest/gtest.h>

namespace halvoren::platform::webshell {
namespace {

TEST(LocalOrigin, IsTheExactSchemeAndHost) {
    struct Case {
        std::string_view uri;
        bool local;
    };
    // Local means the exact scheme, then "://", then the lowercase host "localhost", followed by
    // nothing, a path, a query or a fragment. Any port (even an empty one), userinfo, case change,
    // host suffix, missing slashes or scheme variant fails.
    const Case cases[] = {
        {"halvoren://localhost/index.html", true},
        {"halvoren://localhost/", true},
        {"halvoren://localhost", true},
        {"halvoren://localhost?x=1", true},
        {"halvoren://localhost#top", true},
        {"halvoren://localhost.evil/index.html", false},
        {"halvoren://localhost:1/index.html", false},
        {"halvoren://localhost:/index.html", false},
        {"halvoren://evil@localhost/", false},
        {"halvoren://localhost@evil/", false},
        {"halvoren://LOCALHOST/", false},
        {"halvoren://evil/localhost/", false},
        {"halvoren:localhost/index.html", false},
        {"halvoren:///localhost/", false},
        {"halvorenx://localhost/", false},
        {"xhalvoren://localhost/", false},
        {"http://localhost/", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"data:text/html,<p>halvoren://localhost/</p>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_local_origin(c.uri), c.local) << c.uri;
    }
}

TEST(MayNavigateTo, OnlyThePagesOwnOriginAndItsInlineFrames) {
    struct Case {
        std::string_view uri;
        bool allowed;
    };
    // Apart from the local origin, only "about:srcdoc", the URI of inline frames built from
    // srcdoc, is admitted. "about:blank", a blob URI wrapping the local origin, and every other
    // scheme are refused.
    const Case cases[] = {
        {"halvoren://localhost/index.html", true},
        {"halvoren://localhost/assets/32x32-CiJ1tG65.png", true},
        {"about:srcdoc", true},
        {"halvoren://localhost.evil/index.html", false},
        {"https://halvoren.test/billing", false},
        {"http://127.0.0.1:8080/", false},
        {"about:blank", false},
        {"data:text/html,<p>elsewhere</p>", false},
        {"blob:halvoren://localhost/5b2c1e0a-9d3f-4c1e-8f00-000000000000", false},
        {"file:///etc/hostname", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_navigate_to(c.uri), c.allowed) << c.uri;
    }
}

TEST(DecideAccess, GrantsThePageOnlyTheProgramsOwnCommands) {
    constexpr std::string_view page = "halvoren://localhost/index.html";
    struct Case {
        std::string_view command;
        std::string_view uri;
        bool key_matches;
        Access expected;
    };
    // The rows expect Handler only when the key matches, the URI is a local origin and the command
    // does not start with "plugin:". Then any name qualifies, whether unknown, empty or differing
    // in case.
    const Case cases[] = {
        // The program's own page reaches the handler with any other name, known or not.
        {"login", page, true, Access::Handler},
        {"get_vpn_status", page, true, Access::Handler},
        {"no_such_command", page, true, Access::Handler},
        {"", page, true, Access::Handler},
        {"Login", "halvoren://localhost/settings", true, Access::Handler},
        // The page holds no permission for the shell's or the plugins' operations.
        {"plugin:store|load", page, true, Access::Denied},
        {"plugin:opener|open_url", page, true, Access::Denied},
        {"plugin:notification|notify", page, true, Access::Denied},
        {"plugin:notification|request_permission", page, true, Access::Denied},
        {"plugin:app|version", page, true, Access::Denied},
        {"plugin:", page, true, Access::Denied},
        // A stale key, or none, runs nothing.
        {"login", page, false, Access::Denied},
        {"plugin:store|load", page, false, Access::Denied},
        // Other origins, look-alikes included, run nothing.
        {"login", "halvoren://localhost.evil/index.html", true, Access::Denied},
        {"login", "halvoren://localhost:1/index.html", true, Access::Denied},
        {"login", "https://localhost/index.html", true, Access::Denied},
        {"login", "https://evil.example/", true, Access::Denied},
        {"login", "about:blank", true, Access::Denied},
        {"login", "data:text/html,hi", true, Access::Denied},
        {"login", "", true, Access::Denied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_access(c.command, c.uri, c.key_matches), c.expected)
            << c.command << " from " << c.uri << (c.key_matches ? "" : " with a stale key");
    }
}

TEST(DecideAccess, RejectionTextsNameTheCommandUnchanged) {
    EXPECT_EQ(not_allowed_text("plugin:store|load"),
              "Command plugin:store|load not allowed by ACL");
    EXPECT_EQ(not_found_text("get_vpn_statuss"), "Command get_vpn_statuss not found");
    // The command is embedded verbatim, so the trailing space in "login " produces two spaces
    // before "not found".
    EXPECT_EQ(not_found_text("login "), "Command login  not found");
}

}  // namespace
}  // namespace halvoren::platform::webshell
