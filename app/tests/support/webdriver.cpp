/*
 * Drives a W3C WebDriver server for end-to-end tests. start picks a free loopback port, spawns the
 * driver in its own process group with its output appended to a log, polls /status until it
 * reports ready (up to five ports when the driver exits early), then opens a session for the
 * configured browser binary and arguments. Each session call goes command → request → http (one
 * libcurl handle per call) → reply_value, which unwraps "value" or turns a W3C error into
 * WebDriverError. The destructor ends the session first, since request needs the driver, then ends
 * the driver's process group, then removes the log folder start created.
 */
#include "support/webdriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <curl/curl.h>

extern char** environ;

namespace halvoren::test_support {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The key under which W3C drivers hand out element references.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// Errors found on this side, not reported by the driver, all share the code "client error".
WebDriverError client_error(std::string message) {
    return WebDriverError{"client error", std::move(message)};
}

// Takes the error number as an argument because errno may change before it is read, and
// posix_spawn returns its error instead of setting errno.
std::string errno_text(const char* what, int errnum) {
    return std::string(what) + ": " + std::strerror(errnum);
}

// A port the kernel had free a moment ago. Another process may take it before the driver
// binds it; start() then tries again with a new one.
Result<int> free_port() {
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back; the
    // socket is closed before returning so the driver can bind the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(client_error(errno_text("socket", errno)));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int saved = errno;
        ::close(fd);
        return std::unexpected(client_error(errno_text("bind", saved)));
    }
    ::close(fd);
    // The port comes back in network byte order, so ntohs turns it into a plain number.
    return ntohs(address.sin_port);
}

// The inherited environment with the given variables set or removed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& overrides) {
    // A variable named in the overrides is always dropped from the inherited list; only overrides
    // with a value are added back. Example: PATH=/bin and HOME=/h inherited, overrides {HOME,
    // "/x"} and {LANG, nullopt}, give PATH=/bin and HOME=/x.
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name ends at the first '='; an entry with no '=' counts entirely as its name.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        if (value) {
            entries.push_back(key + "=" + *value);
        }
    }
    return entries;
}

// Starts the driver in a process group of its own, so that ending the group also ends the
// program it started; its output is appended to the log file.
Result<int> spawn_driver(const WebDriverOptions& options, int port) {
    // The char pointers in argv and envp point into argv_text and env_text, so those vectors must
    // live until posix_spawn has returned.
    std::vector<std::string> argv_text = {options.driver.string(), "--port=" + std::to_string(port),
                                          "--host=127.0.0.1"};
    std::vector<char*> argv;
    for (auto& argument : argv_text) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment_with(options.environment);
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The log is opened in append mode, so output from the retried starts on other ports
    // accumulates in one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error then goes to the same open log file as standard output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child lead a new group with its own pid as id, which is what
    // kill(-pid) relies on; the empty signal mask keeps the driver from inheriting signals blocked
    // in the test process.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        return std::unexpected(
            client_error(errno_text(("cannot start " + options.driver.string()).c_str(), failed)));
    }
    return pid;
}

// True once the process has ended (and been reaped).
bool has_ended(int pid) {
    // With WNOHANG, waitpid returns 0 while the child still runs. ECHILD counts as ended because
    // it means the pid was already reaped, for instance by an earlier call here.
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    return waited == pid || (waited < 0 && errno == ECHILD);
}

bool wait_for_end(int pid, milliseconds timeout) {
    // Polls every 20 ms; the check after the loop means even a zero timeout looks once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended(pid)) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return has_ended(pid);
}

// libcurl's write callback: returning a count other than size * count would make curl abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

struct HttpReply {
    long status = 0;
    std::string body;
};

Result<HttpReply> http(std::string_view method, const std::string& url,
                       const std::optional<std::string>& body, milliseconds timeout) {
    static std::once_flag once;
    // curl_global_init runs once for the whole process, whichever thread calls first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        return std::unexpected(client_error("curl_easy_init failed"));
    }
    HttpReply reply;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty "Expect:" header stops curl from sending Expect: 100-continue and waiting before it
    // sends a body.
    headers = curl_slist_append(headers, "Expect:");
    const std::string method_text(method);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // NOSIGNAL keeps curl's timeouts from using signals, which would disturb other threads;
    // NOPROXY "*" keeps proxy settings in the environment away from the loopback driver.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    if (body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode code = curl_easy_perform(handle);
    // Read even when the transfer failed; it stays 0 when no response arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK) {
        const std::string detail =
            error_buffer[0] != '\0' ? error_buffer.data() : curl_easy_strerror(code);
        return std::unexpected(client_error(method_text + " " + url + ": " + detail));
    }
    return reply;
}

// The reply's "value", or the error it carries.
Result<json> reply_value(const HttpReply& reply) {
    // Parsing without exceptions yields a discarded value for malformed text, checked next.
    json parsed = json::parse(reply.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
        return std::unexpected(
            client_error("HTTP " + std::to_string(reply.status) +
                         " with a reply that is no WebDriver reply: " + reply.body.substr(0, 500)));
    }
    json& value = parsed["value"];
    // A W3C error object is reported under its own error name before the HTTP status is checked,
    // so a 404 carrying "no such element" stays distinguishable from other failures.
    if (value.is_object() && value.contains("error") && value["error"].is_string()) {
        return std::unexpected(WebDriverError{value["error"].get<std::string>(),
                                              value.value("message", std::string())});
    }
    // A reply with a "value" but a status outside 2xx and no error object is still treated as
    // failure.
    if (reply.status < 200 || reply.status > 299) {
        return std::unexpected(
            client_error("HTTP " + std::to_string(reply.status) + ": " + reply.body));
    }
    return std::move(value);
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Every character adds 6 bits, and a byte is taken each time 8 or more are pending. Example:
    // digits 19, 22 and 4 yield bytes 77 and 97, with 2 bits left over that are dropped.
    std::vector<unsigned char> bytes;
    unsigned int buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // Padding ends the data; anything after it is ignored.
        if (c == '=') {
            break;
        }
        // Line breaks are skipped; any other character outside the alphabet makes the whole text
        // invalid.
        if (c == '\n' || c == '\r') {
            continue;
        }
        const int value = digit(c);
        if (value < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// The element reference is the string stored under the W3C element key; anything else, including
// null, is reported with its JSON.
Result<Element> element_from(const json& value) {
    if (value.is_object() && value.contains(element_key) && value[element_key].is_string()) {
        return Element{value[element_key].get<std::string>()};
    }
    return std::unexpected(client_error("not an element reference: " + value.dump()));
}

// Keeps only whether the command succeeded, discarding its value.
Result<void> as_void(const Result<json>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return {};
}

// Fails unless the command succeeded and returned a JSON string.
Result<std::string> as_string(const Result<json>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    if (!result->is_string()) {
        return std::unexpected(client_error("expected a string, got " + result->dump()));
    }
    return result->get<std::string>();
}

// Settles through the last argument with {ok, value}; `bridge: false` when the page has no
// invoke function to call. Undefined becomes null so that it survives the trip.
constexpr const char* invoke_script = R"js(
const done = arguments[arguments.length - 1];
const bridge = window.__HALVOREN__;
if (!bridge || typeof bridge.invoke !== "function") {
    done({ bridge: false });
    return;
}
const plain = (v) => v === undefined ? null : (v instanceof Error ? { thrown: String(v) } : v);
let promise;
try {
    promise = arguments.length > 2 ? bridge.invoke(arguments[0], arguments[1])
                                   : bridge.invoke(arguments[0]);
} catch (e) {
    done({ bridge: true, threw: String(e) });
    return;
}
Promise.resolve(promise).then((v) => done({ bridge: true, ok: true, value: plain(v) }),
                              (e) => done({ bridge: true, ok: false, value: plain(e) }));
)js";

}  // namespace

// The driver is allocated before anything can fail, so every error return below runs the
// destructor, which removes the temporary folder and stops a driver that already started.
Result<std::unique_ptr<WebDriver>> WebDriver::start(WebDriverOptions options) {
    std::unique_ptr<WebDriver> driver(new WebDriver());
    // With no log file given, the log goes into a fresh folder under TMPDIR (or /tmp) that the
    // destructor deletes.
    if (options.log_file.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/halvoren-wd-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(client_error(errno_text("mkdtemp", errno)));
        }
        driver->own_folder_ = pattern;
        options.log_file = driver->own_folder_ / "driver.log";
    }
    driver->options_ = std::move(options);
    const WebDriverOptions& opts = driver->options_;

    // The driver exits at once when its port was taken meanwhile: try a few ports.
    std::string last_failure;
    // Stops at the first attempt that reaches ready. Failing to get a port or to spawn returns at
    // once; only a driver that exits before it is ready moves on to another port.
    for (int attempt = 0; attempt < 5 && driver->pid_ < 0; ++attempt) {
        auto port = free_port();
        if (!port) {
            return std::unexpected(port.error());
        }
        auto pid = spawn_driver(opts, *port);
        if (!pid) {
            return std::unexpected(pid.error());
        }
        const auto deadline = std::chrono::steady_clock::now() + opts.start_timeout;
        bool ready = false;
        bool ended = false;
        // Each /status poll may itself take up to a second, so the wait can exceed start_timeout
        // by about that much.
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            // An early exit usually means the port was taken between free_port and the driver's
            // bind.
            if (has_ended(*pid)) {
                ended = true;
                break;
            }
            auto status = http("GET", "http://127.0.0.1:" + std::to_string(*port) + "/status",
                               std::nullopt, milliseconds(1000));
            if (status && status->status == 200) {
                auto value = reply_value(*status);
                // Both HTTP 200 and "ready": true in the value are required.
                ready = value && value->value("ready", false);
            }
            if (!ready) {
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        if (ready) {
            driver->pid_ = *pid;
            driver->port_ = *port;
        } else if (ended) {
            last_failure = "the driver ended before it was ready";
        } else {
            ::kill(-*pid, SIGKILL);
            wait_for_end(*pid, milliseconds(2000));
            return std::unexpected(
                client_error("the driver was not ready in time\n" + driver->log()));
        }
    }
    if (driver->pid_ < 0) {
        return std::unexpected(client_error(last_failure + "\n" + driver->log()));
    }

    json browser_options = {{"binary", opts.binary.string()}, {"args", opts.args}};
    // The script timeout is sent in milliseconds, and the browser binary and its arguments travel
    // under the "webkitgtk:browserOptions" capability.
    json capabilities = {{"capabilities",
                          {{"alwaysMatch",
                            {{"browserName", opts.browser_name},
                             {"timeouts", {{"script", opts.script_timeout.count()}}},
                             {"webkitgtk:browserOptions", browser_options}}}}}};
    auto created = driver->request("POST", "/session", capabilities, opts.start_timeout);
    if (!created) {
        WebDriverError error = created.error();
        // The driver's log is appended because it usually explains why the browser could not
        // start.
        error.message += "\n" + driver->log();
        return std::unexpected(error);
    }
    if (!created->is_object() || !(*created)["sessionId"].is_string()) {
        return std::unexpected(client_error("no session id in " + created->dump()));
    }
    driver->session_id_ = (*created)["sessionId"].get<std::string>();
    // Missing capabilities in the reply leave an empty object.
    driver->capabilities_ = created->value("capabilities", json::object());
    return driver;
}

WebDriver::~WebDriver() {
    (void)end_session();
    // Stopped only after end_session, because request refuses to send anything once pid_ is reset.
    stop_driver();
    if (!own_folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(own_folder_, ignored);
    }
}

void WebDriver::stop_driver() {
    if (pid_ < 0) {
        return;
    }
    // The whole group: the driver and the program it started, should the program outlive
    // its session.
    ::kill(-pid_, SIGTERM);
    // SIGTERM first gives the driver five seconds to close its browser; only then is the group
    // killed.
    if (!wait_for_end(pid_, milliseconds(5000))) {
        ::kill(-pid_, SIGKILL);
        wait_for_end(pid_, milliseconds(5000));
    }
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

std::string WebDriver::log() const {
    // An unreadable or missing log gives empty text.
    std::ifstream in(options_.log_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<json> WebDriver::request(std::string_view method, const std::string& path,
                                const std::optional<json>& body, milliseconds timeout) {
    if (pid_ < 0) {
        return std::unexpected(client_error("the driver is not running"));
    }
    std::optional<std::string> text;
    // A POST always carries a JSON body, "{}" when none is given, as W3C commands expect; GET and
    // DELETE send none.
    if (body) {
        text = body->dump();
    } else if (method == "POST") {
        text = "{}";
    }
    auto reply = http(method, "http://127.0.0.1:" + std::to_string(port_) + path, text, timeout);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return reply_value(*reply);
}

Result<json> WebDriver::command(std::string_view method, std::string_view path,
                                const std::optional<json>& body) {
    // All commands need a session, so they fail with "no session" after end_session or before
    // start opened one.
    if (session_id_.empty()) {
        return std::unexpected(client_error("no session"));
    }
    // Long enough for a script that runs into its own time-out to report it.
    return request(method, "/session/" + session_id_ + std::string(path), body,
                   options_.script_timeout + milliseconds(30'000));
}

Result<void> WebDriver::end_session() {
    if (session_id_.empty()) {
        return {};
    }
    // session_id_ is cleared even when the DELETE fails, so the destructor does not send it again.
    auto ended = request("DELETE", "/session/" + session_id_, std::nullopt, milliseconds(15'000));
    session_id_.clear();
    return as_void(ended);
}

Result<json> WebDriver::execute(std::string_view script, json args) {
    // The script runs as a function body; args become its arguments array.
    return command("POST", "/execute/sync", json{{"script", script}, {"args", std::move(args)}});
}

Result<json> WebDriver::execute_async(std::string_view script, json args) {
    // The driver appends a completion callback as the last argument; the result is whatever the
    // script passes to it.
    return command("POST", "/execute/async", json{{"script", script}, {"args", std::move(args)}});
}

Result<InvokeOutcome> WebDriver::invoke(std::string_view name, std::optional<json> args) {
    // The script sees [name], or [name, args] when args is given, plus the callback, which is why
    // it tests arguments.length > 2.
    json arguments = json::array({name});
    if (args) {
        arguments.push_back(std::move(*args));
    }
    auto settled = execute_async(invoke_script, std::move(arguments));
    if (!settled) {
        return std::unexpected(settled.error());
    }
    // bridge false or a non-object reply means the page has no invoke function at all.
    if (!settled->is_object() || !settled->value("bridge", false)) {
        return std::unexpected(
            client_error("the page has no window.__HALVOREN__.invoke: " + settled->dump()));
    }
    // A synchronous throw from invoke becomes a "javascript error"; a rejected promise is not an
    // error here but an outcome with ok false.
    if (settled->contains("threw")) {
        return std::unexpected(
            WebDriverError{"javascript error", "invoke threw: " + (*settled)["threw"].dump()});
    }
    // A missing value becomes JSON null; the script already maps undefined to null and Error
    // objects to {thrown: text}.
    return InvokeOutcome{settled->value("ok", false), settled->value("value", json())};
}

Result<void> WebDriver::navigate(std::string_view url) {
    return as_void(command("POST", "/url", json{{"url", url}}));
}

Result<void> WebDriver::refresh() {
    return as_void(command("POST", "/refresh"));
}

Result<std::string> WebDriver::title() {
    return as_string(command("GET", "/title"));
}

Result<std::string> WebDriver::url() {
    return as_string(command("GET", "/url"));
}

Result<std::vector<std::string>> WebDriver::window_handles() {
    auto handles = command("GET", "/window/handles");
    if (!handles) {
        return std::unexpected(handles.error());
    }
    std::vector<std::string> result;
    // Non-string entries are skipped rather than failing the call.
    for (const auto& handle : *handles) {
        if (handle.is_string()) {
            result.push_back(handle.get<std::string>());
        }
    }
    return result;
}

Result<void> WebDriver::screenshot(const std::filesystem::path& png_file) {
    auto encoded = as_string(command("GET", "/screenshot"));
    if (!encoded) {
        return std::unexpected(encoded.error());
    }
    // The driver sends the PNG as Base64 text; a stray character fails the whole screenshot.
    auto bytes = base64_decode(*encoded);
    if (!bytes) {
        return std::unexpected(client_error("the screenshot is not Base64"));
    }
    std::ofstream out(png_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
    // A file that could not be opened also fails here, since writing to it leaves the stream
    // failed.
    if (!out.flush()) {
        return std::unexpected(client_error("cannot write " + png_file.string()));
    }
    return {};
}

Result<std::string> WebDriver::alert_text() {
    return as_string(command("GET", "/alert/text"));
}

Result<void> WebDriver::accept_alert() {
    return as_void(command("POST", "/alert/accept"));
}

Result<void> WebDriver::dismiss_alert() {
    return as_void(command("POST", "/alert/dismiss"));
}

Result<void> WebDriver::send_alert_text(std::string_view text) {
    return as_void(command("POST", "/alert/text", json{{"text", text}}));
}

Result<Element> WebDriver::find_element(std::string_view strategy, std::string_view selector) {
    // strategy is a W3C locator strategy such as "css selector"; a missing element comes back as
    // the driver's "no such element" error.
    auto found = command("POST", "/element", json{{"using", strategy}, {"value", selector}});
    if (!found) {
        return std::unexpected(found.error());
    }
    return element_from(*found);
}

Result<std::vector<Element>> WebDriver::find_elements(std::string_view strategy,
                                                      std::string_view selector) {
    auto found = command("POST", "/elements", json{{"using", strategy}, {"value", selector}});
    if (!found) {
        return std::unexpected(found.error());
    }
    std::vector<Element> elements;
    // One malformed reference fails the whole call instead of returning a partial list.
    for (const auto& value : *found) {
        auto element = element_from(value);
        if (!element) {
            return std::unexpected(element.error());
        }
        elements.push_back(std::move(*element));
    }
    return elements;
}

Result<void> WebDriver::click(const Element& element) {
    return as_void(command("POST", "/element/" + element.id + "/click"));
}

Result<void> WebDriver::send_keys(const Element& element, std::string_view text) {
    return as_void(command("POST", "/element/" + element.id + "/value", json{{"text", text}}));
}

Result<void> WebDriver::clear(const Element& element) {
    return as_void(command("POST", "/element/" + element.id + "/clear"));
}

Result<std::string> WebDriver::text(const Element& element) {
    return as_string(command("GET", "/element/" + element.id + "/text"));
}

Result<json> WebDriver::property(const Element& element, std::string_view name) {
    // Returns the property's JSON as the driver sends it, which is null for a property the element
    // lacks.
    return command("GET", "/element/" + element.id + "/property/" + std::string(name));
}

}  // namespace halvoren::test_support
