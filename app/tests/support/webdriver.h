// A small W3C WebDriver client for tests: starts WebKitWebDriver on a free port, opens one
// session on the program it is given, and speaks just enough of the protocol to drive the
// page through its bridge, its dialogs and its elements. Every call returns its value or
// the driver's error as a value; nothing throws.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvoren::test_support {

// A failed call: the driver's error code ("no such alert", "javascript error", …) and its
// message; for failures before any reply (the driver not running, a broken reply) the code
// is "client error".
struct WebDriverError {
    std::string code;
    std::string message;

    std::string text() const { return code + ": " + message; }
};

template <typename T>
using Result = std::expected<T, WebDriverError>;

struct WebDriverOptions {
    std::filesystem::path driver = "/usr/bin/WebKitWebDriver";
    std::string browser_name = "Halvoren";
    std::filesystem::path binary;  // the program the session starts
    std::vector<std::string> args = {"--automation"};
    // Applied over this process's environment for the driver, and so for the program: a
    // value sets the variable (DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, …), nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // The driver's output and the program's (which it inherits) go here; by default to a
    // file in a temporary folder of the client's own.
    std::filesystem::path log_file;
    std::chrono::milliseconds script_timeout{30'000};
    std::chrono::milliseconds start_timeout{120'000};
};

// What a call of window.__HALVOREN__.invoke settled with: ok is true when its promise
// resolved (value is the reply), false when it rejected (value is the rejection).
struct InvokeOutcome {
    bool ok = false;
    nlohmann::json value;
};

// A W3C element reference, as the driver hands it out.
struct Element {
    std::string id;
};

class WebDriver {
  public:
    // Starts the driver and opens a session, which starts the program. Fails when the driver
    // does not come up or refuses the session (then its log is in the message).
    static Result<std::unique_ptr<WebDriver>> start(WebDriverOptions options);

    // Ends the session (which ends the program) and the driver.
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    const std::string& session_id() const { return session_id_; }
    // The capabilities the driver reported for the session (browserName, browserVersion, …).
    const nlohmann::json& capabilities() const { return capabilities_; }
    // Everything the driver and the program wrote so far.
    std::string log() const;
    // The driver's own process id (the program is its child).
    int driver_pid() const { return pid_; }

    // Runs a function body in the page with `arguments` bound to args; its return value.
    Result<nlohmann::json> execute(std::string_view script,
                                   nlohmann::json args = nlohmann::json::array());
    // Same, but the body ends by calling the last argument with its result.
    Result<nlohmann::json> execute_async(std::string_view script,
                                         nlohmann::json args = nlohmann::json::array());
    // Calls window.__HALVOREN__.invoke(name, args) in the page and waits for its promise;
    // with no args the invocation passes none at all (not even undefined). Fails only when
    // the call could not be made or its promise never settled.
    Result<InvokeOutcome> invoke(std::string_view name,
                                 std::optional<nlohmann::json> args = nlohmann::json::object());

    Result<void> navigate(std::string_view url);
    Result<void> refresh();
    Result<std::string> title();
    Result<std::string> url();
    Result<std::vector<std::string>> window_handles();

    // The viewport as a PNG file.
    Result<void> screenshot(const std::filesystem::path& png_file);

    // The open dialog of alert(), confirm() or prompt().
    Result<std::string> alert_text();
    Result<void> accept_alert();
    Result<void> dismiss_alert();
    Result<void> send_alert_text(std::string_view text);

    // strategy: "css selector", "xpath", "link text", "partial link text", "tag name".
    Result<Element> find_element(std::string_view strategy, std::string_view selector);
    Result<std::vector<Element>> find_elements(std::string_view strategy,
                                               std::string_view selector);
    // A click needs the window shown: in a hidden one it fails with "element not
    // interactable".
    Result<void> click(const Element& element);
    Result<void> send_keys(const Element& element, std::string_view text);
    Result<void> clear(const Element& element);
    Result<std::string> text(const Element& element);
    Result<nlohmann::json> property(const Element& element, std::string_view name);

    // Polls check every 50 ms until it holds or timeout passes; the last failure, if any,
    // is in the error.
    template <typename Check>
    Result<void> wait_until(Check check, std::chrono::milliseconds timeout);

    // Ends the session now (the destructor then only stops the driver).
    Result<void> end_session();

    // A raw command: method and path under /session/{id}; the "value" of the reply.
    Result<nlohmann::json> command(std::string_view method, std::string_view path,
                                   const std::optional<nlohmann::json>& body = std::nullopt);

  private:
    WebDriver() = default;
    Result<nlohmann::json> request(std::string_view method, const std::string& path,
                                   const std::optional<nlohmann::json>& body,
                                   std::chrono::milliseconds timeout);
    void stop_driver();

    WebDriverOptions options_;
    std::filesystem::path own_folder_;  // removed at the end when the client made it
    int port_ = 0;
    int pid_ = -1;
    std::string session_id_;
    nlohmann::json capabilities_;
};

template <typename Check>
Result<void> WebDriver::wait_until(Check check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    for (;;) {
        Result<bool> outcome = check();
        if (outcome && *outcome) {
            return {};
        }
        if (!outcome) {
            last = outcome.error().text();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(WebDriverError{
                "timeout", "condition not met in time" + (last.empty() ? "" : "; " + last)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace halvoren::test_support
