// Real servers between the program and the local back-end, run by the test: nginx as a
// TLS-terminating reverse proxy and tinyproxy as a CONNECT proxy. Each listens on a free
// port of 127.0.0.1, keeps its configuration, pid file and logs in a temporary folder of its
// own, runs in the foreground as the test's child and is stopped with it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_folder.h"

namespace halvoren::networks {

// A server program as a child of the test, once it accepts connections on its port.
class ServerProcess {
  public:
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // The file of that name in the server's folder (its logs), as it is now.
    std::string file(const std::string& name) const;

  protected:
    ServerProcess();
    // Writes config_text as config_name into the folder (with {folder} and {port}
    // replaced), starts program with args (the same replacements) and waits until the port
    // accepts connections.
    std::expected<void, std::string> launch(const std::string& program,
                                            std::vector<std::string> args,
                                            const std::string& config_name,
                                            std::string config_text);

  private:
    test_support::TempFolder folder_;
    int port_ = 0;
    std::unique_ptr<test_support::RunningProgram> process_;
};

struct NginxOptions {
    // The back-end behind it, "https://127.0.0.1:{port}".
    std::string upstream;
    bool http2 = true;  // offered by ALPN beside HTTP/1.1
    std::string cert_file;
    std::string key_file;
};

// nginx in front of the back-end: TLS with the given certificate for localhost, every
// request passed on as it came, its protocol written to access.log as "{protocol} {uri}".
class Nginx : public ServerProcess {
  public:
    static std::expected<std::unique_ptr<Nginx>, std::string> start(const NginxOptions& options);
    // "{protocol} {request URI}" of each request, in order.
    std::vector<std::string> requests() const;

  private:
    Nginx() = default;
};

struct TinyproxyOptions {
    // "user password": the proxy asks for these credentials.
    std::optional<std::string> basic_auth;
    // The only port to which the proxy opens tunnels; any port when not set.
    std::optional<int> connect_port;
};

class Tinyproxy : public ServerProcess {
  public:
    static std::expected<std::unique_ptr<Tinyproxy>, std::string> start(
        const TinyproxyOptions& options);
    // "http://127.0.0.1:{port}", with user information when given.
    std::string url(const std::string& user_info = {}) const;
    // The CONNECT requests the proxy was sent, "CONNECT {host}:{port}" each, refused or not.
    std::vector<std::string> connect_requests() const;

  private:
    Tinyproxy() = default;
};

// The program's full path, or nothing when the machine lacks it.
std::optional<std::string> server_program(const std::string& name);

// Sets proxy variables for the life of the object and puts back what was there after:
// libcurl reads them from the process's own environment. Every other proxy variable is
// unset meanwhile, so that nothing the test runner had set takes part.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(std::vector<std::pair<std::string, std::string>> variables);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace halvoren::networks
