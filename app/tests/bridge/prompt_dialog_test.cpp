// The page's prompt() is answered by the program's own dialog, found and typed into on the
// display as a person would: it bears the window's title and the page's text, and the page
// gets what a prompt gives, the field's text on OK and null on Cancel.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/program_fixture.h"

namespace halvoren::test_support {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Helpers reach the prompt only from outside: xdotool finds and types into the dialog's window on
// the display, and the page's own script records what prompt() returned.
class PagePrompt : public ProgramTest {
  protected:
    // Puts the tool's name in front, so callers pass only the subcommand and its arguments; on
    // success the result is the tool's standard output.
    static std::expected<std::string, std::string> xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return program().run_on_desktop(args);
    }

    // Asks from the page, which stands still until the dialog is answered; the shown
    // dialog's window.
    static std::string ask(const std::string& default_text) {
        // The prompt is started from a timer so that this script returns 1 at once instead of
        // blocking until the dialog is answered. __answer is reset first so that answer() waits
        // for this prompt's result and not an earlier one. JSON.stringify turns Cancel's null into
        // the text "null", so a typed string and a null stay apart after parsing.
        auto asked = driver().execute(
            "window.__answer = undefined;"
            "setTimeout(() => { window.__answer = JSON.stringify(prompt('Your file?',"
            " arguments[0])); }, 0); return 1;",
            json::array({default_text}));
        EXPECT_TRUE(asked) << asked.error().text();
        // Polls every 100 ms for up to 20 s; the anchored pattern matches only a title of exactly
        // Halvoren, and when several windows match, only the first id line is kept.
        for (auto waited = 0ms; waited < 20s; waited += 100ms) {
            auto shown = xdotool({"search", "--onlyvisible", "--name", "^Halvoren$"});
            if (shown && !shown->empty()) {
                return shown->substr(0, shown->find('\n'));
            }
            std::this_thread::sleep_for(100ms);
        }
        // The failure is recorded without stopping the test, and the empty id is caught by the
        // caller's ASSERT_FALSE(window.empty()).
        ADD_FAILURE() << "no dialog titled Halvoren appeared";
        return {};
    }

    // Waits up to 20 s for the page to set __answer, then parses its JSON text, so "\"/tmp/x\""
    // becomes the string /tmp/x and "null" becomes JSON null.
    static json answer() {
        auto got = driver().wait_until(
            []() -> Result<bool> {
                auto value = driver().execute("return window.__answer !== undefined;");
                if (!value) {
                    return std::unexpected(value.error());
                }
                return value->get<bool>();
            },
            20s);
        EXPECT_TRUE(got) << got.error().text();
        auto value = driver().execute("return window.__answer;");
        EXPECT_TRUE(value) << value.error().text();
        return value ? json::parse(value->get<std::string>()) : json();
    }
};

TEST_F(PagePrompt, OkGivesTheFieldsTextAndCancelGivesNull) {
    struct Case {
        const char* what;
        std::string default_text;
        std::vector<std::vector<std::string>> keys;
        json expected;
    };
    // Each case gives the prompt's default, the xdotool commands to send in turn, and the page's
    // expected result. The Escape case has the default "x" yet expects null, and the second case
    // expects the default back unchanged, backslashes included.
    const Case cases[] = {
        {"typed, then Enter",
         "",
         {{"type", "--delay", "10", "/tmp/a b.txt"}, {"key", "Return"}},
         "/tmp/a b.txt"},
        {"the page's default, then Enter", "C:\\Users\\ana", {{"key", "Return"}}, "C:\\Users\\ana"},
        {"typed, then Cancel",
         "",
         {{"type", "--delay", "10", "/tmp/x"}, {"key", "alt+c"}},
         nullptr},
        {"Escape", "x", {{"key", "Escape"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string window = ask(c.default_text);
        ASSERT_FALSE(window.empty());
        auto name = xdotool({"getwindowname", window});
        ASSERT_TRUE(name) << name.error();
        // getwindowname ends the title with a newline, hence the trailing "\n".
        EXPECT_EQ(*name, "Halvoren\n");
        for (const auto& keys : c.keys) {
            // Focus is taken again with --sync before each command, waiting until it holds, so the
            // keys reach the dialog and not whatever window the desktop focused.
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
            std::vector<std::string> args = keys;
            ASSERT_TRUE(xdotool(args));
        }
        EXPECT_EQ(answer(), c.expected);
    }
}

TEST_F(PagePrompt, BrowseOpensTheDesktopsFileChooser) {
    const std::string window = ask("");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(xdotool({"key", "alt+b"}));
    std::string chooser;
    // Unlike ask(), this loop ends as soon as a chooser id is found.
    for (auto waited = 0ms; waited < 20s && chooser.empty(); waited += 100ms) {
        auto shown = xdotool({"search", "--onlyvisible", "--name", "^Choose a file$"});
        if (shown && !shown->empty()) {
            chooser = shown->substr(0, shown->find('\n'));
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(chooser.empty()) << "no file chooser opened";
    // Cancelling the chooser leaves the prompt open and its field as it was.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", chooser}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    // Waits up to 10 s for the chooser to close; if it stays open, the loop just ends and the
    // steps below go on.
    for (auto waited = 0ms; waited < 10s; waited += 100ms) {
        auto shown = xdotool({"search", "--onlyvisible", "--name", "^Choose a file$"});
        if (!shown || shown->empty()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    // The prompt opened with an empty default, so Enter giving "" (a string, not null) shows that
    // the prompt outlived the chooser with its field unchanged.
    EXPECT_EQ(answer(), "");
}

}  // namespace
}  // namespace halvoren::test_support
