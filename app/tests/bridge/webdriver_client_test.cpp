// The WebDriver client itself, against WebKitGTK's own small browser: its process handling
// and the parts of the protocol the program's tests lean on (scripts, the invoke helper,
// dialogs, elements, screenshots).
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/driven_program.h"

namespace halvoren::test_support {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every test below skips when nothing exists at this path.
const std::filesystem::path mini_browser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// True once no process of the group is left.
bool group_gone(int pgid, std::chrono::milliseconds timeout) {
    // A steady clock is used so that changes to the wall clock neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A negative pid with signal 0 probes the whole process group without sending anything;
        // only ESRCH means the group is empty. Any other failure counts as still present, and
        // polling goes on every 20 ms until the deadline.
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// One browser serves the whole suite: it is started once and shared through static members. A
// start failure is kept as text, so each test reports it from SetUp instead of failing inside
// suite setup.
class WebDriverClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // With no browser installed, nothing is started and no error is recorded; SetUp then skips
        // each test before the null check.
        if (!std::filesystem::exists(mini_browser)) {
            return;
        }
        auto started = DrivenProgram::start("MiniBrowser", mini_browser);
        if (!started) {
            start_failure_ = started.error();
            return;
        }
        // The owning pointer gives the program up, so the raw static pointer owns it until
        // TearDownTestSuite deletes it.
        program_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete program_;
        program_ = nullptr;
        // Resetting both statics lets the suite start fresh if it is run again in the same
        // process.
        start_failure_.clear();
    }
    void SetUp() override {
        if (!std::filesystem::exists(mini_browser)) {
            GTEST_SKIP() << "WebKitGTK's MiniBrowser is not installed";
        }
        ASSERT_TRUE(start_failure_.empty()) << start_failure_;
        ASSERT_NE(program_, nullptr);
    }
    WebDriver& driver() { return program_->driver(); }

    // Loads a page of our own and waits until its script has run.
    void load(const std::string& html) {
        // The markup is sent as a data: URL with a UTF-8 charset, so no file or server is needed.
        ASSERT_TRUE(driver().navigate("data:text/html;charset=utf-8," + html));
    }

    static DrivenProgram* program_;
    static std::string start_failure_;
};
DrivenProgram* WebDriverClient::program_ = nullptr;
std::string WebDriverClient::start_failure_;

TEST_F(WebDriverClient, SessionNamesTheBrowserItStarted) {
    EXPECT_EQ(driver().capabilities().value("browserName", ""), "MiniBrowser");
    EXPECT_FALSE(driver().session_id().empty());
    auto title = driver().title();
    EXPECT_TRUE(title) << title.error().text();
}

TEST_F(WebDriverClient, ScriptsReturnTheirValuesOrTheirErrors) {
    load("<title>Scripts</title>");
    struct Case {
        bool async;
        const char* script;
        json args;
        json expected;
    };
    // Synchronous scripts read their arguments as arguments[i]. The asynchronous one finds its
    // completion callback after the given arguments, here arguments[1], and calls it after 10 ms
    // with 21 * 2 = 42. The object case checks that nested values, including null, come back
    // unchanged.
    const Case cases[] = {
        {false, "return arguments[0] + arguments[1];", json::array({2, 3}), 5},
        {false, "return {list: [1, 'two', null], flag: true};", json::array(),
         json{{"list", json::array({1, "two", nullptr})}, {"flag", true}}},
        {false, "return document.title;", json::array(), "Scripts"},
        {true, "const done = arguments[1]; setTimeout(() => done(arguments[0] * 2), 10);",
         json::array({21}), 42},
    };
    for (const auto& c : cases) {
        auto value =
            c.async ? driver().execute_async(c.script, c.args) : driver().execute(c.script, c.args);
        ASSERT_TRUE(value) << c.script << ": " << value.error().text();
        EXPECT_EQ(*value, c.expected) << c.script;
    }

    // A thrown error reaches the caller as a failed call with the WebDriver code "javascript
    // error" and the thrown message in its text.
    auto thrown = driver().execute("throw new Error('broken on purpose');");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, "javascript error");
    EXPECT_NE(thrown.error().message.find("broken on purpose"), std::string::npos);
}

TEST_F(WebDriverClient, InvokeReportsHowThePagesPromiseSettled) {
    // A page-side invoke of the same shape as the program's, which echoes what it was given.
    load(
        "<script>window.__HALVOREN__ = { invoke: function (name, args) {"
        "  if (name === 'refuse') return Promise.reject('refused ' + name);"
        "  if (name === 'nothing') return Promise.resolve(undefined);"
        "  return Promise.resolve({name: name, args: args, count: arguments.length}); } };"
        "</script>");

    // The page-side invoke echoes its inputs, so count 2 shows that the name and the args object
    // both arrived.
    auto echoed = driver().invoke("echo", json{{"limit", 5}});
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_TRUE(echoed->ok);
    EXPECT_EQ(echoed->value, (json{{"name", "echo"}, {"args", json{{"limit", 5}}}, {"count", 2}}));

    // With std::nullopt the page sees one argument, the name alone.
    auto bare = driver().invoke("echo", std::nullopt);
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_EQ(bare->value["count"], 1) << "no args means invoke(name) alone";

    auto raw = driver().invoke("echo", json::array({1, 2}));
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ(raw->value["args"], json::array({1, 2}));

    // A rejected promise is still a successful call: ok is false and value holds the rejection
    // reason.
    auto refused = driver().invoke("refuse");
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "refused refuse");

    // A promise that resolves to undefined arrives as ok with a JSON null value.
    auto nothing = driver().invoke("nothing");
    ASSERT_TRUE(nothing) << nothing.error().text();
    EXPECT_TRUE(nothing->ok);
    EXPECT_TRUE(nothing->value.is_null());

    // On a page without the bridge object, the call itself fails, and its message names the
    // missing object.
    load("<title>no bridge here</title>");
    auto missing = driver().invoke("echo");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("__HALVOREN__"), std::string::npos);
}

TEST_F(WebDriverClient, PromptsCanBeReadAnsweredAndDismissed) {
    load("<title>before</title>");
    const char* ask =
        "setTimeout(() => { document.title = JSON.stringify(prompt('Your name?', 'x')); }, 0);";
    // Accepting and dismissing run in turn on the same page. Each prompt starts from a timer so
    // that execute() returns before the dialog blocks the page.
    for (const bool answer : {true, false}) {
        ASSERT_TRUE(driver().execute(ask));
        auto shown = driver().wait_until(
            [&]() -> Result<bool> {
                auto text = driver().alert_text();
                if (!text) {
                    return std::unexpected(text.error());
                }
                return *text == "Your name?";
            },
            5s);
        ASSERT_TRUE(shown) << shown.error().text();
        if (answer) {
            ASSERT_TRUE(driver().send_alert_text("Zoë"));
            ASSERT_TRUE(driver().accept_alert());
        } else {
            ASSERT_TRUE(driver().dismiss_alert());
        }
        auto title = driver().title();
        ASSERT_TRUE(title) << title.error().text();
        // The title holds JSON.stringify of prompt's result: the quoted non-ASCII text after
        // accept, and "null" after dismiss even though the default was 'x'.
        EXPECT_EQ(*title, answer ? "\"Zoë\"" : "null");
    }
    // Once both prompts are answered, no dialog is open and reading one fails with "no such
    // alert".
    auto none = driver().alert_text();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "no such alert");
}

TEST_F(WebDriverClient, ElementsCanBeFoundTypedIntoAndClicked) {
    load(
        "<input id='name'><button id='go' onclick=\"document.getElementById('out').textContent"
        " = 'Hello, ' + document.getElementById('name').value\">Go</button><p id='out'></p>");
    // Three locator strategies are used (CSS, XPath and tag name), and the button's onclick writes
    // the greeting only from the input's value at click time.
    auto input = driver().find_element("css selector", "#name");
    ASSERT_TRUE(input) << input.error().text();
    ASSERT_TRUE(driver().send_keys(*input, "Ada"));
    auto value = driver().property(*input, "value");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "Ada");
    auto button = driver().find_element("xpath", "//button[text()='Go']");
    ASSERT_TRUE(button) << button.error().text();
    ASSERT_TRUE(driver().click(*button));
    auto out = driver().find_element("css selector", "#out");
    ASSERT_TRUE(out);
    auto text = driver().text(*out);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Hello, Ada");

    auto all = driver().find_elements("tag name", "button");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    // A single-element lookup that matches nothing fails with "no such element".
    auto absent = driver().find_element("css selector", "#nowhere");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, "no such element");
}

TEST_F(WebDriverClient, ScreenshotIsWrittenAsAPngFile) {
    // A solid background gives the page something to draw before the capture.
    load("<body style='background:#dc2626'></body>");
    const auto file = program_->home() / "shot.png";
    auto taken = driver().screenshot(file);
    ASSERT_TRUE(taken) << taken.error().text();
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    // The first eight bytes must equal the PNG file signature, and the size floor rejects a file
    // holding little more than a header.
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(file), 100u);
}

// This test starts its own browser instead of the suite's shared one, because it ends that
// browser.
TEST(WebDriverProcess, EndingTheClientEndsTheDriverAndTheBrowser) {
    if (!std::filesystem::exists(mini_browser)) {
        GTEST_SKIP() << "WebKitGTK's MiniBrowser is not installed";
    }
    auto started = DrivenProgram::start("MiniBrowser", mini_browser);
    ASSERT_TRUE(started) << started.error();
    const int group = (*started)->driver().driver_pid();
    // The driver's pid doubles as the group id; kill(-group, 0) returning 0 shows that such a
    // group exists.
    ASSERT_EQ(::kill(-group, 0), 0) << "the driver runs in a process group of its own";
    // Destroying the client is expected to take the driver and the browser with it within 30 s.
    started->reset();
    EXPECT_TRUE(group_gone(group, 30s));
}

TEST(WebDriverProcess, RefusedSessionIsAnErrorWithTheDriversWords) {
    // Asking for a browser name that the browser does not report.
    if (!std::filesystem::exists(mini_browser)) {
        GTEST_SKIP() << "WebKitGTK's MiniBrowser is not installed";
    }
    // Both failures, a browser name the browser does not report and a binary that does not exist,
    // must carry the driver's "session not created" wording in the error text.
    auto started = DrivenProgram::start("NotMiniBrowser", mini_browser);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("session not created"), std::string::npos) << started.error();

    auto no_binary = DrivenProgram::start("Halvoren", "/nonexistent/halvoren");
    ASSERT_FALSE(no_binary);
    EXPECT_NE(no_binary.error().find("session not created"), std::string::npos)
        << no_binary.error();
}

}  // namespace
}  // namespace halvoren::test_support
