// The bridge as the page sees it, in the real program driven through WebDriver: who may call,
// and what the plugins' page scripts do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/desktop_session.h"
#include "support/webdriver.h"

namespace halvoren::test_support {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PageBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = DesktopSession::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        desktop = std::move(*session);
        WebDriverOptions options;
        options.binary = std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren";
        options.environment = desktop->environment();
        options.start_timeout = 90s;
        auto started = WebDriver::start(std::move(options));
        ASSERT_TRUE(started.has_value()) << started.error().text();
        driver = std::move(*started);
        ASSERT_TRUE(driver
                        ->wait_until(
                            [&]() -> Result<bool> {
                                auto ready = driver->execute(
                                    "return document.readyState === 'complete' && "
                                    "!!window.__HALVOREN__;");
                                if (!ready) {
                                    return std::unexpected(ready.error());
                                }
                                return ready->get<bool>();
                            },
                            60s)
                        .has_value());
    }

    // Runs an asynchronous script body that ends by calling done(value).
    json run(const std::string& body) {
        auto value =
            driver->execute_async("const done = arguments[arguments.length - 1];\n" + body);
        EXPECT_TRUE(value.has_value()) << value.error().text();
        return value ? *value : json();
    }

    std::unique_ptr<DesktopSession> desktop;
    std::unique_ptr<WebDriver> driver;
};

// What a page without the bridge's key gets when it posts on the channel itself.
constexpr std::string_view post_with_guessed_key = R"js(
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.halvoren;
  if (!channel) { report('no channel'); }
  else channel.postMessage(JSON.stringify({ key: 'guessed', cmd: 'login', args: {} }))
      .then(answer => report(answer), error => report('error ' + error));
)js";

TEST_F(PageBridge, TheSessionDrivesTheProgramsOwnWindowAndPage) {
    EXPECT_EQ(driver->capabilities().value("browserName", ""), "Halvoren");
    EXPECT_TRUE(driver->capabilities().value("browserVersion", "").starts_with("0.1"))
        << driver->capabilities().dump();
    auto url = driver->url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, "halvoren://localhost/index.html");
    auto handles = driver->window_handles();
    ASSERT_TRUE(handles.has_value());
    EXPECT_EQ(handles->size(), 1u);
}

TEST_F(PageBridge, FramesAndCallsWithoutTheKeyRunNothing) {
    // The top frame of the program's own page, posting past the bridge with a key of its own.
    const json top = run("const report = done;\n" + std::string(post_with_guessed_key));
    EXPECT_EQ(top, "0\"Command login not allowed by ACL\"");

    // A frame of the page's own origin gets no bridge of its own, and no key.
    const json same_origin = run(R"js(
      const frame = document.createElement('iframe');
      window.addEventListener('message', event => done(event.data), { once: true });
      frame.srcdoc = '<script>const report = v => parent.postMessage(String(typeof window.__HALVOREN__) + " " + v, "*");' +
          )js" + json(std::string(post_with_guessed_key)).dump() +
                                 R"js( + '<' + '/script>';
      document.body.appendChild(frame);
    )js");
    EXPECT_EQ(same_origin, "undefined 0\"Command login not allowed by ACL\"");

    // A frame sent to another origin is not let go there: it keeps its first, empty
    // document, which has no bridge and no key either.
    const json data_frame = run(R"js(
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<p>elsewhere</p>';
      document.body.appendChild(frame);
      setTimeout(() => {
        const inner = frame.contentWindow;
        const report = v => done(inner.location.href + ' ' + typeof inner.__HALVOREN__ + ' ' + v);
        inner.Function('report', )js" +
                                json(std::string(post_with_guessed_key)).dump() +
                                R"js()(report);
      }, 1000);
    )js");
    EXPECT_EQ(data_frame, "about:blank undefined 0\"Command login not allowed by ACL\"");
}

TEST_F(PageBridge, EveryLoadGetsAWorkingBridge) {
    auto before = driver->invoke("no_such_command");
    ASSERT_TRUE(before.has_value()) << before.error().text();
    EXPECT_FALSE(before->ok);
    EXPECT_EQ(before->value, "Command no_such_command not found");

    ASSERT_TRUE(driver->refresh().has_value());
    auto after = driver->invoke("no_such_command");
    ASSERT_TRUE(after.has_value()) << after.error().text();
    EXPECT_EQ(after->value, "Command no_such_command not found");
}

TEST_F(PageBridge, PluginScriptsTurnIntoRefusedOperations) {
    // A link that opens a new browsing context: the click is cancelled, nothing opens.
    const json click = run(R"js(
      const link = document.createElement('a');
      link.href = 'https://example.com/';
      link.target = '_blank';
      link.textContent = 'out';
      document.body.appendChild(link);
      let cancelled = null;
      document.addEventListener('click', event => { cancelled = event.defaultPrevented; });
      link.click();
      window.open('https://example.com/', '_blank');
      setTimeout(() => done({ cancelled, url: location.href }), 300);
    )js");
    EXPECT_EQ(click["cancelled"], true);
    EXPECT_EQ(click["url"], "halvoren://localhost/index.html");
    auto handles = driver->window_handles();
    ASSERT_TRUE(handles.has_value());
    EXPECT_EQ(handles->size(), 1u);

    // The page's Notification interface is the plugin's, and the plugin grants nothing.
    const json notification = run(R"js(
      Notification.requestPermission().then(v => done('granted ' + v), e => done(e));
    )js");
    EXPECT_EQ(notification, "Command plugin:notification|request_permission not allowed by ACL");

    // Arguments that are raw bytes reach the handler as such; it knows no such command.
    auto bytes = driver->invoke("no_such_command", json::array({1, 2, 3}));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->value, "Command no_such_command not found");
}

}  // namespace
}  // namespace halvoren::test_support
