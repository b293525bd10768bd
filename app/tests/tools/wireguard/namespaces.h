// The tunnel tests run as root in network, mount and PID namespaces of their own, made when
// the test program starts (see main.cpp): /run is a private tmpfs (wireguard-go keeps its
// control sockets in /run/wireguard, shared by every network namespace otherwise),
// /etc/resolv.conf a private copy, and everything the tests start ends with the program.
// A WireGuard peer lives in a second set of namespaces, joined to ours by a veth pair.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace halvoren::tunnel_test {

// Why the tests that need the namespaces cannot run here; nothing when they can.
std::optional<std::string> missing_namespaces();
// Why the real WireGuard tests cannot run here (no /dev/net/tun, no WireGuard at all).
std::optional<std::string> missing_real_wireguard();

// Called by main(): why the namespaces could not be had, once it knows.
void set_namespace_problem(std::string why);

// Set up by main() before any test: the private mounts and the loopback interface.
std::expected<void, std::string> prepare_own_namespaces();

// Runs a shell command in our namespaces: its standard output, or a text that tells how
// it failed with what it wrote.
std::expected<std::string, std::string> sh(const std::string& command);

using test_support::eventually;

// The processes of our PID namespace that have not ended, as "pid comm" lines; the test
// program itself is left out.
std::vector<std::string> live_processes();

// The process of ours whose command line is exactly these words; nothing when none is.
std::optional<pid_t> pid_of(const std::vector<std::string>& command_line);

// A shell loop run in the background as user uid (and their group) until it is dropped.
class Background {
  public:
    static std::expected<Background, std::string> start(const std::string& script, uid_t uid);
    Background(Background&& other) noexcept;
    Background& operator=(Background&&) = delete;
    ~Background();
    bool running() const;

  private:
    Background() = default;
    pid_t pid_ = -1;  // leads a process group of its own, which goes with it
};

// What our network namespace and private mounts hold that a tunnel could leave behind:
// links, addresses, routes, rules, nft tables, sockets, wireguard-go's control sockets,
// installed tunnel copies (not the log or the lock, which stay) and the resolver
// configuration.
std::string system_snapshot();

// A WireGuard peer at 192.168.77.1 / fd77::1 on a veth link (ours: 192.168.77.2 /
// fd77::2), listening on 51820, with tunnel addresses 10.99.0.1/24 and fd99::1/64.
class Peer {
  public:
    static std::expected<Peer, std::string> start();
    Peer(Peer&& other) noexcept;
    Peer& operator=(Peer&&) = delete;
    ~Peer();

    const std::string& public_key() const { return public_key_; }
    // Lets a client with this public key in with these tunnel addresses.
    std::expected<void, std::string> allow(const std::string& client_public_key,
                                           const std::string& allowed_ips);
    // Runs a shell command in the peer's namespaces.
    std::expected<std::string, std::string> sh(const std::string& command) const;

  private:
    Peer() = default;
    pid_t holder_ = -1;  // unshare, which takes the namespaces down when it dies
    pid_t inside_ = -1;  // the first process inside them
    std::string public_key_;
};

// A fresh key pair: private, public.
std::expected<std::pair<std::string, std::string>, std::string> key_pair();

}  // namespace halvoren::tunnel_test
