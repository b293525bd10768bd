/*
 * Runs real proxy servers for tests as children of the test process. Nginx::start and
 * Tinyproxy::start fill the option-dependent parts of a configuration template and pass it to
 * ServerProcess::launch. launch fills {folder} and {port}, writes the file into the server's
 * temporary folder, starts the program and polls until its port takes connections. Afterwards the
 * logs in that folder are read back through file(). ProxyEnvironment saves, clears and sets proxy
 * variables for its lifetime and restores them when destroyed.
 */
#include "networks/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "support/backend_fixture.h"
#include "support/eventually.h"
#include "support/host.h"

namespace halvoren::networks {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains from is not
// replaced again. Every other occurrence is replaced, left to right.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Splits on '\n'. A last line without a newline is kept, a final newline adds no empty line, and
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whatever the server was told, it writes here and nowhere else; root-started nginx keeps
// one process, so its body buffers need no folder another user may write.
constexpr const char* nginx_config = R"(daemon off;
master_process off;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events { worker_connections 64; }
http {
    log_format protocols '$server_protocol $request_uri';
    access_log {folder}/access.log protocols;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:{port} ssl{http2};
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        location / {
            proxy_pass {upstream};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
    }
}
)";

constexpr const char* tinyproxy_config = R"(Port {port}
Listen 127.0.0.1
Timeout 60
PidFile "{folder}/tinyproxy.pid"
LogFile "{folder}/tinyproxy.log"
LogLevel Connect
MaxClients 16
Allow 127.0.0.1
)";

}  // namespace

// PATH is searched first. Only then are the two fixed folders tried, and a file there counts only
// if this process may execute it.
std::optional<std::string> server_program(const std::string& name) {
    if (auto found = test_support::which(name)) {
        return found;
    }
    // Debian puts nginx in the administrators' folder, which not every PATH holds.
    for (const char* folder : {"/usr/sbin/", "/usr/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

ServerProcess::ServerProcess() = default;
// process_ is declared after folder_, so it is destroyed first, and the folder is removed only
// after that.
ServerProcess::~ServerProcess() = default;  // the runner ends the server's process group

std::string ServerProcess::file(const std::string& name) const {
    return test_support::read_text(folder_.path() / name);
}

std::expected<void, std::string> ServerProcess::launch(const std::string& program,
                                                       std::vector<std::string> args,
                                                       const std::string& config_name,
                                                       std::string config_text) {
    const auto binary = server_program(program);
    if (!binary) {
        return std::unexpected(program + " is not installed");
    }
    // The port is picked before any substitution, since {port} in the configuration text is
    // replaced with it.
    port_ = test_support::closed_port();
    const std::string folder = folder_.path().string();
    const std::string config_path = folder_ / config_name;
    replace_all(config_text, "{folder}", folder);
    replace_all(config_text, "{port}", std::to_string(port_));
    // Arguments get {folder} and {config}, and the configuration text gets {folder} and {port}.
    // {config} becomes the full path of the file written below.
    for (std::string& arg : args) {
        replace_all(arg, "{folder}", folder);
        replace_all(arg, "{config}", config_path);
    }
    test_support::write_text(config_path, config_text);
    test_support::ProgramOptions program_options;
    program_options.binary = *binary;
    program_options.args = std::move(args);
    auto started = test_support::RunningProgram::start(std::move(program_options));
    if (!started) {
        return std::unexpected(program + ": " + started.error());
    }
    process_ = std::move(*started);
    // Polling stops early when the program has already exited, so a server that dies at start-up
    // is reported at once instead of after the full 10 s.
    const bool up = test_support::eventually(
        [&] {
            return process_->wait_for_exit(std::chrono::milliseconds(0)) ||
                   accepts_connections(port_);
        },
        std::chrono::seconds(10));
    // This is checked again because the loop also ends when the program exits. The error then
    // carries what the program wrote to standard error.
    if (!up || !accepts_connections(port_)) {
        return std::unexpected(program + " did not listen on port " + std::to_string(port_) + ": " +
                               process_->standard_error());
    }
    return {};
}

std::expected<std::unique_ptr<Nginx>, std::string> Nginx::start(const NginxOptions& options) {
    std::string config = nginx_config;
    replace_all(config, "{http2}", options.http2 ? " http2" : "");
    replace_all(config, "{cert}", options.cert_file);
    replace_all(config, "{key}", options.key_file);
    replace_all(config, "{upstream}", options.upstream);
    // Built with new because the constructor is private to Nginx.
    std::unique_ptr<Nginx> server(new Nginx());
    // -e: the log of start-up itself, before the configuration is read.
    auto launched =
        server->launch("nginx", {"-e", "{folder}/error.log", "-p", "{folder}", "-c", "{config}"},
                       "nginx.conf", config);
    if (!launched) {
        return std::unexpected(launched.error() + server->file("error.log"));
    }
    return server;
}

std::vector<std::string> Nginx::requests() const {
    return lines_of(file("access.log"));
}

std::expected<std::unique_ptr<Tinyproxy>, std::string> Tinyproxy::start(
    const TinyproxyOptions& options) {
    std::string config = tinyproxy_config;
    if (options.basic_auth) {
        config += "BasicAuth " + *options.basic_auth + "\n";
    }
    if (options.connect_port) {
        config += "ConnectPort " + std::to_string(*options.connect_port) + "\n";
    }
    std::unique_ptr<Tinyproxy> server(new Tinyproxy());
    // -d: in the foreground.
    auto launched = server->launch("tinyproxy", {"-d", "-c", "{config}"}, "tinyproxy.conf", config);
    if (!launched) {
        return std::unexpected(launched.error() + server->file("tinyproxy.log"));
    }
    return server;
}

std::string Tinyproxy::url(const std::string& user_info) const {
    return "http://" + (user_info.empty() ? "" : user_info + "@") +
           "127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> Tinyproxy::connect_requests() const {
    std::vector<std::string> requests;
    for (const std::string& line : lines_of(file("tinyproxy.log"))) {
        const std::size_t at = line.find("): CONNECT ");
        if (at != std::string::npos) {
            // at + 3 skips "): ", and the last space-separated word is then dropped: "...):
            // CONNECT host:443 HTTP/1.1" becomes "CONNECT host:443".
            std::string request = line.substr(at + 3);
            requests.push_back(request.substr(0, request.rfind(' ')));
        }
    }
    return requests;
}

namespace {
// These variables are cleared by every ProxyEnvironment. Of the plain-HTTP ones, only lowercase
// http_proxy is listed.
constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                           "no_proxy",    "NO_PROXY",    "http_proxy"};
}

ProxyEnvironment::ProxyEnvironment(std::vector<std::pair<std::string, std::string>> variables) {
    // A requested name that is also in the fixed list ends up saved twice.
    std::vector<std::string> names(std::begin(proxy_variables), std::end(proxy_variables));
    for (const auto& variable : variables) {
        names.push_back(variable.first);
    }
    // All values are saved before any is unset, so each saved entry holds the value from before
    // the object existed.
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
    // These are set last, so requested names win over the clearing above, including names from the
    // fixed list.
    for (const auto& [name, value] : variables) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

ProxyEnvironment::~ProxyEnvironment() {
    // In reverse, so that a name saved twice gets its first, true value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        const auto& [name, value] = *it;
        // A value saved as absent means unset, so a variable the object created does not outlive
        // it.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace halvoren::networks
