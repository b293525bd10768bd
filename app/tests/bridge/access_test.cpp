// What the page may reach through the bridge: the program's own commands from its own page
// with the key of the current load, and nothing else.
#include <thread>

#include <gtest/gtest.h>

#include "bridge/program_fixture.h"

namespace halvoren::test_support {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class BridgeAccess : public ProgramTest {
  protected:
    // Posts a message text straight to the shell's channel, past the page's invoke function;
    // the shell's raw answer ("1" or "0" and JSON), or the channel's own failure.
    static Result<json> post_raw(const std::string& text) {
        return driver().execute_async(
            "const done = arguments[1];"
            "const channel = window.webkit && window.webkit.messageHandlers &&"
            "    window.webkit.messageHandlers.halvoren;"
            "if (!channel) { done({ channel: false }); return; }"
            "channel.postMessage(arguments[0]).then("
            "    (answer) => done({ channel: true, answer: answer }),"
            "    (e) => done({ channel: true, failed: String(e) }));",
            json::array({text}));
    }

    // The message the page's invoke function sends for this call, with the key of the
    // current load in it, caught on its way through JSON.stringify.
    static Result<json> capture_message(const std::string& name) {
        auto caught = driver().execute_async(
            "const done = arguments[1];"
            "const original = JSON.stringify;"
            "let seen = null;"
            "JSON.stringify = function (value) {"
            "  const text = original.apply(JSON, arguments);"
            "  if (value && typeof value.key === 'string') { seen = text; }"
            "  return text;"
            "};"
            "const settle = (ok) => { JSON.stringify = original; done({ ok: ok, seen: seen }); };"
            "window.__HALVOREN__.invoke(arguments[0], {}).then(() => settle(true),"
            "                                                () => settle(false));",
            json::array({name}));
        if (!caught) {
            return std::unexpected(caught.error());
        }
        if (!(*caught)["seen"].is_string()) {
            return std::unexpected(
                WebDriverError{"test error", "no message seen: " + caught->dump()});
        }
        json message = json::parse((*caught)["seen"].get<std::string>(), nullptr, false);
        if (!message.is_object() || !message["key"].is_string()) {
            return std::unexpected(WebDriverError{"test error", "odd message: " + caught->dump()});
        }
        return message;
    }

    static void expect_hidden_after_refusal(const json& posted) {
        ASSERT_TRUE(posted.value("channel", false)) << posted.dump();
        EXPECT_EQ(posted.value("answer", ""), "0\"Command show_window not allowed by ACL\"")
            << posted.dump();
        // Had show_window run, the window would be mapped by now or very soon.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(window_becomes(false));
    }
};

TEST_F(BridgeAccess, ProgramReportsItselfToTheAutomationSession) {
    EXPECT_EQ(driver().capabilities().value("browserName", ""), "Halvoren");
    // The program hands WebKit 0.1.0; WebKit leaves a zero micro version out when it reports.
    EXPECT_EQ(driver().capabilities().value("browserVersion", ""), "0.1");
    auto url = driver().url();
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, "halvoren://localhost/index.html");
    EXPECT_TRUE(window_becomes(false)) << "the window starts hidden";
}

TEST_F(BridgeAccess, PluginOperationsAreRefusedByTheAclAndDoNothing) {
    struct Case {
        const char* name;
        json args;
    };
    const Case cases[] = {
        {"plugin:opener|open_url", json{{"url", "https://example.test/opened"}}},
        {"plugin:opener|open_path", json{{"path", "/etc/hostname"}}},
        {"plugin:notification|notify", json{{"options", {{"title", "Hello"}, {"body", "x"}}}}},
        {"plugin:notification|request_permission", json::object()},
        {"plugin:store|load", json{{"path", "settings.json"}}},
        {"plugin:store|set", json{{"rid", 1}, {"key", "a"}, {"value", "b"}}},
        {"plugin:store|save", json{{"rid", 1}}},
    };
    for (const auto& c : cases) {
        auto outcome = driver().invoke(c.name, c.args);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text();
        EXPECT_FALSE(outcome->ok) << c.name;
        EXPECT_EQ(outcome->value, std::string("Command ") + c.name + " not allowed by ACL");
    }
    // The page's own Notification stands in for the plugin and gets the same refusal.
    auto asked = driver().execute_async(
        "const done = arguments[0];"
        "Notification.requestPermission().then((p) => done({ granted: p }),"
        "                                      (e) => done({ refused: e }));");
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_EQ(*asked, (json{{"refused",
                             "Command plugin:notification|request_permission not "
                             "allowed by ACL"}}));

    // Nothing was opened, and no store file was written anywhere under the home folder.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(std::filesystem::exists(opened_links_file(program().home())));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program().home())) {
        EXPECT_NE(entry.path().filename(), "settings.json") << entry.path();
    }
}

TEST_F(BridgeAccess, UnknownNamesAreNotFoundWithTheNameUnchanged) {
    const char* names[] = {
        "Login",
        "LOGIN",
        "login ",
        " login",
        "get_vpn_key",
        "get_vpn_statuss",
        "get_vpn_keys\n",
        "",
        "Show_Window",
        "hide_window\u00a0",
        "__proto__",
        "plugin",
        "plugins:store|load",
    };
    for (const char* name : names) {
        auto outcome = driver().invoke(name, json::object());
        ASSERT_TRUE(outcome) << "[" << name << "]: " << outcome.error().text();
        EXPECT_FALSE(outcome->ok) << "[" << name << "]";
        EXPECT_EQ(outcome->value, std::string("Command ") + name + " not found");
    }
    // None of them ran show_window's look-alike.
    EXPECT_TRUE(window_becomes(false));
}

TEST_F(BridgeAccess, StaleAndForgedKeysAreRefusedAndRunNothing) {
    auto message = capture_message("get_vpn_status");
    ASSERT_TRUE(message) << message.error().text();
    const std::string old_key = (*message)["key"].get<std::string>();
    EXPECT_GE(old_key.size(), 32u) << "the key should be hard to guess";

    // The road itself works: the same message, posted straight, is answered while the key is
    // the current one.
    auto direct = post_raw(message->dump());
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(direct->value("answer", ""), "1{\"connected\":false,\"server\":null}")
        << direct->dump();

    const json show = {{"key", old_key}, {"cmd", "show_window"}, {"args", json::object()}};
    json forged = show;
    forged["key"] = std::string(old_key.size(), '0');
    auto refused = post_raw(forged.dump());
    ASSERT_TRUE(refused) << refused.error().text();
    expect_hidden_after_refusal(*refused);

    json keyless = show;
    keyless.erase("key");
    auto no_key = post_raw(keyless.dump());
    ASSERT_TRUE(no_key) << no_key.error().text();
    EXPECT_EQ(no_key->value("answer", "").substr(0, 1), "0") << no_key->dump();
    EXPECT_TRUE(window_becomes(false));

    // A new load brings a new key: the old one opens nothing any more.
    ASSERT_TRUE(driver().refresh());
    ASSERT_TRUE(wait_for_bridge());
    auto stale = post_raw(show.dump());
    ASSERT_TRUE(stale) << stale.error().text();
    expect_hidden_after_refusal(*stale);

    // The new load's own calls work.
    auto status = driver().invoke("get_vpn_status");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->ok) << status->value.dump();
}

TEST_F(BridgeAccess, LinksThatAskForANewBrowsingContextDoNothing) {
    // A link is clicked in the shown window, as a user would.
    auto shown = driver().invoke("show_window");
    ASSERT_TRUE(shown && shown->ok);
    ASSERT_TRUE(window_becomes(true));
    struct HideAtEnd {
        ~HideAtEnd() { (void)driver().invoke("hide_window"); }
    } hide_at_end;

    auto before = driver().window_handles();
    ASSERT_TRUE(before) << before.error().text();
    ASSERT_EQ(before->size(), 1u);

    const char* targets[] = {"_blank", "other"};
    for (const char* target : targets) {
        auto added = driver().execute(
            "document.getElementById('halvoren-test-link')?.remove();"
            "const a = document.createElement('a');"
            "a.id = 'halvoren-test-link'; a.href = 'https://example.test/' + arguments[0];"
            "a.target = arguments[0]; a.textContent = 'Open the site';"
            "a.style = 'position:fixed;left:10px;top:10px;z-index:99999;padding:10px;"
            "background:#fff';"
            "a.addEventListener('click', (e) => {"
            "  (window.__seenClicks = window.__seenClicks || []).push(e.defaultPrevented); });"
            "document.body.appendChild(a); return true;",
            json::array({target}));
        ASSERT_TRUE(added) << added.error().text();
        auto link = driver().find_element("css selector", "#halvoren-test-link");
        ASSERT_TRUE(link) << link.error().text();
        auto clicked = driver().click(*link);
        ASSERT_TRUE(clicked) << target << ": " << clicked.error().text();
    }
    std::this_thread::sleep_for(1s);

    // Both clicks reached their link, and the page's link handler cancelled each.
    auto seen = driver().execute("return window.__seenClicks || [];");
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, json::array({true, true}));

    auto after = driver().window_handles();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "no new window or page";
    auto url = driver().url();
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "halvoren://localhost/index.html") << "the page did not navigate either";
    EXPECT_FALSE(std::filesystem::exists(opened_links_file(program().home())))
        << "nothing was handed to the desktop to open";

    // The recorder does notice when something does open a link on this desktop.
    auto opened = program().run_on_desktop({"gio", "open", "https://example.test/control"});
    ASSERT_TRUE(opened) << opened.error();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(opened_links_file(program().home())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(std::filesystem::exists(opened_links_file(program().home())));
}

}  // namespace
}  // namespace halvoren::test_support
