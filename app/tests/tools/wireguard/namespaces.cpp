/*
 * Sets up and inspects the isolated world the tunnel tests run in. main reports through
 * set_namespace_problem whether the fresh namespaces are ready, and fixtures ask
 * missing_namespaces or missing_real_wireguard before they run. prepare_own_namespaces gives the
 * namespace its own /run, resolver file and loopback link. sh, live_processes, pid_of and
 * system_snapshot let tests run commands and compare process and network state. Background and
 * Peer own child processes, which their destructors kill and reap; Peer also owns a second set of
 * namespaces joined to ours by a veth link, with a WireGuard interface at the far end.
 */
#include "namespaces.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/os/process.h"

namespace halvoren::tunnel_test {

namespace fs = std::filesystem;

namespace {

// Starts out set, so tests run without main's setup report a problem.
std::optional<std::string>& namespace_problem() {
    static std::optional<std::string> problem =
        std::string("the test program did not set up its namespaces");
    return problem;
}

// Yields an empty string when the file cannot be read.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The first word of prefix becomes the program and the rest its arguments, followed by /bin/sh -c
// command; with an empty prefix the program is /bin/sh.
std::expected<std::string, std::string> run_shell(const std::vector<std::string>& prefix,
                                                  const std::string& command) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"/bin/sh", "-c", command});
    const std::string program = args.front();
    args.erase(args.begin());
    auto out = platform::os::run_process(program, args);
    if (!out) {
        return std::unexpected("cannot run " + program + ": " + out.error());
    }
    // A failure text holds the command, its exit code or "by a signal", then stderr followed by
    // stdout.
    if (!out->success()) {
        return std::unexpected("`" + command + "` exited " +
                               (out->exit_code ? std::to_string(*out->exit_code) : "by a signal") +
                               ": " + out->standard_error + out->standard_output);
    }
    return out->standard_output;
}

}  // namespace

// An empty reason clears the problem, meaning the namespaces are ready.
void set_namespace_problem(std::string why) {
    if (why.empty()) {
        namespace_problem().reset();
    } else {
        namespace_problem() = std::move(why);
    }
}

std::optional<std::string> missing_namespaces() {
    return namespace_problem();
}

std::optional<std::string> missing_real_wireguard() {
    if (auto why = missing_namespaces()) {
        return why;
    }
    if (!sh("command -v wg-quick && command -v wg")) {
        return "wg-quick and wg are not installed (wireguard-tools)";
    }
    // Our network namespace is our own, so trying the kernel's WireGuard touches nothing else.
    if (sh("ip link add hvprobe0 type wireguard 2>/dev/null && ip link del hvprobe0")) {
        return std::nullopt;
    }
    // Without kernel WireGuard, wireguard-go needs /dev/net/tun as a character device.
    struct stat st {};
    if (::stat("/dev/net/tun", &st) != 0 || !S_ISCHR(st.st_mode)) {
        return "/dev/net/tun is missing and the kernel has no WireGuard";
    }
    if (!sh("command -v wireguard-go")) {
        return "the kernel has no WireGuard and wireguard-go is not installed";
    }
    return std::nullopt;
}

std::expected<void, std::string> prepare_own_namespaces() {
    std::error_code error;
    // The resolver file is resolved and read before /run is covered, because its target may live
    // under /run and would then be hidden.
    const fs::path resolver = fs::weakly_canonical("/etc/resolv.conf", error);
    const std::string resolver_text = read_all("/etc/resolv.conf");
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) {
        return std::unexpected("cannot mount a private /run: " + std::string(strerror(errno)));
    }
    // The copy lives on the private /run, which goes away with the namespace.
    const fs::path copy =
        resolver.string().starts_with("/run/") ? resolver : fs::path("/run/resolv.conf.test");
    fs::create_directories(copy.parent_path(), error);
    std::ofstream(copy, std::ios::binary) << resolver_text;
    if (copy != resolver &&
        ::mount(copy.c_str(), resolver.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::unexpected("cannot put a private copy over " + resolver.string() + ": " +
                               strerror(errno));
    }
    // The loopback link starts down in a fresh network namespace.
    if (auto up = sh("ip link set lo up"); !up) {
        return std::unexpected(up.error());
    }
    return {};
}

std::expected<std::string, std::string> sh(const std::string& command) {
    return run_shell({}, command);
}

// Lists each other live process as "pid name", sorted so that two lists can be compared.
std::vector<std::string> live_processes() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid())) {
            continue;
        }
        const std::string stat = read_all(entry.path() / "stat");
        // The name lies between the first '(' and the last ')', since a name may itself hold ')';
        // the state letter sits two bytes after the ')'.
        const auto close = stat.rfind(')');
        const auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos || close + 2 >= stat.size()) {
            continue;  // it ended as we looked
        }
        // Zombie and dead processes are left out.
        if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') {
            continue;
        }
        found.push_back(pid + " " + stat.substr(open + 1, close - open - 1));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// /proc cmdline holds each word followed by a NUL, so wanted is built the same way and must match
// exactly; the first match found is returned.
std::optional<pid_t> pid_of(const std::vector<std::string>& command_line) {
    std::string wanted;
    for (const auto& word : command_line) {
        wanted += word + '\0';
    }
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            read_all(entry.path() / "cmdline") == wanted) {
            return static_cast<pid_t>(std::stoi(pid));
        }
    }
    return std::nullopt;
}

// Runs the script in its own process group as the given uid, with the same number as gid and no
// supplementary groups.
std::expected<Background, std::string> Background::start(const std::string& script, uid_t uid) {
    // Made before fork: the child only execs.
    const std::string reuid = "--reuid=" + std::to_string(uid);
    const std::string regid = "--regid=" + std::to_string(uid);
    Background loop;
    loop.pid_ = ::fork();
    if (loop.pid_ < 0) {
        return std::unexpected(std::string("fork failed"));
    }
    if (loop.pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl("/usr/bin/setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups",
                "/bin/sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(loop.pid_, loop.pid_);
    return loop;
}

Background::Background(Background&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

// The negative pid kills the whole process group, then the leader is reaped.
Background::~Background() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// WNOHANG returns 0 only while the child is still running.
bool Background::running() const {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

// ss output drops TIME-WAIT sockets and normalises spacing, and the installed folder hides its log
// and lock, so two snapshots compare by their state.
std::string system_snapshot() {
    auto taken = sh(
        "echo '# links'; ip -o link | sed 's/^[0-9]*: //'; echo '# addresses'; ip -o addr;"
        "echo '# routes'; ip -4 route show table all; ip -6 route show table all;"
        "echo '# rules'; ip -4 rule; ip -6 rule;"
        "echo '# nft'; nft list ruleset;"
        "echo '# sockets'; ss -H -a -n -u -t -w -x | grep -v TIME-WAIT | tr -s ' ' | sed 's/ *$//' "
        "| sort;"
        "echo '# wireguard-go'; ls -A /run/wireguard 2>/dev/null;"
        "echo '# installed'; ls -A /run/halvoren-wireguard 2>/dev/null | grep -vx -e wireguard.log "
        "-e lock;"
        "echo '# resolver'; cat /etc/resolv.conf");
    std::string processes;
    for (const auto& p : live_processes()) {
        processes += p + "\n";
    }
    // The process list is appended even when the shell part fails.
    return (taken ? *taken : "snapshot failed: " + taken.error()) + "# processes\n" + processes;
}

std::expected<std::pair<std::string, std::string>, std::string> key_pair() {
    // Prints the private key, then its public key, one per line.
    auto keys = sh("k=$(wg genkey) && echo \"$k\" && echo \"$k\" | wg pubkey");
    if (!keys) {
        return std::unexpected(keys.error());
    }
    std::istringstream lines(*keys);
    std::string private_key, public_key;
    std::getline(lines, private_key);
    std::getline(lines, public_key);
    return std::pair{private_key, public_key};
}

std::expected<Peer, std::string> Peer::start() {
    auto keys = key_pair();
    if (!keys) {
        return std::unexpected(keys.error());
    }
    Peer peer;
    peer.public_key_ = keys->second;
    // holder_ is the unshare process; the sleep inside the new namespaces becomes inside_.
    peer.holder_ = ::fork();
    if (peer.holder_ < 0) {
        return std::unexpected(std::string("fork failed"));
    }
    if (peer.holder_ == 0) {
        // Should the test program die, unshare dies with it and takes the peer along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl("/usr/bin/unshare", "unshare", "--net", "--mount", "--pid", "--fork",
                "--kill-child", "--mount-proc", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs tmpfs /run && ip link set lo up && exec sleep infinity",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string children = "/proc/" + std::to_string(peer.holder_) + "/task/" +
                                 std::to_string(peer.holder_) + "/children";
    // The sleep is found as the holder's child in /proc, checked until it has started.
    const bool inside = eventually([&] {
        std::istringstream(read_all(children)) >> peer.inside_;
        return peer.inside_ > 0 &&
               read_all("/proc/" + std::to_string(peer.inside_) + "/comm") == "sleep\n";
    });
    if (!inside) {
        return std::unexpected(std::string("the peer's namespaces did not come up"));
    }
    const std::string pid = std::to_string(peer.inside_);
    auto linked = tunnel_test::sh("ip link add hv0 type veth peer name hv1 netns " + pid +
                                  " && ip link set hv0 addrgenmode none"
                                  " && ip addr add 192.168.77.2/24 dev hv0"
                                  " && ip addr add fd77::2/64 dev hv0 nodad && ip link set hv0 up");
    if (!linked) {
        return std::unexpected(linked.error());
    }
    // Uses kernel WireGuard or else wireguard-go; the private key is written with umask 077 onto
    // the peer's own /run.
    auto configured = peer.sh(
        "ip link set hv1 addrgenmode none && ip addr add 192.168.77.1/24 dev hv1"
        " && ip addr add fd77::1/64 dev hv1 nodad && ip link set hv1 up"
        " && { ip link add wg0 type wireguard 2>/dev/null || wireguard-go wg0 >/dev/null 2>&1; }"
        " && umask 077 && echo '" +
        keys->first +
        "' > /run/peer.key"
        " && wg set wg0 private-key /run/peer.key listen-port 51820"
        " && ip link set wg0 addrgenmode none"
        " && ip addr add 10.99.0.1/24 dev wg0 && ip addr add fd99::1/64 dev wg0 nodad"
        " && ip link set wg0 up");
    if (!configured) {
        return std::unexpected(configured.error());
    }
    // The peer counts as ready only once it answers ping over the veth link.
    if (!eventually(
            [] { return tunnel_test::sh("ping -c 1 -W 1 192.168.77.1 >/dev/null").has_value(); })) {
        return std::unexpected(std::string("the peer does not answer on the veth link"));
    }
    return peer;
}

Peer::Peer(Peer&& other) noexcept
    : holder_(std::exchange(other.holder_, -1)),
      inside_(std::exchange(other.inside_, -1)),
      public_key_(std::move(other.public_key_)) {}

// Deleting hv0 also removes its veth partner; killing unshare, started with --kill-child, ends the
// sleep and the namespaces.
Peer::~Peer() {
    if (holder_ <= 0) {
        return;
    }
    (void)tunnel_test::sh("ip link del hv0 2>/dev/null");
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
}

std::expected<void, std::string> Peer::allow(const std::string& client_public_key,
                                             const std::string& allowed_ips) {
    auto done = sh("wg set wg0 peer '" + client_public_key + "' allowed-ips " + allowed_ips);
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

// Runs the command inside the peer's network, mount and PID namespaces.
std::expected<std::string, std::string> Peer::sh(const std::string& command) const {
    return run_shell({"/usr/bin/nsenter", "-t", std::to_string(inside_), "-n", "-m", "-p", "--"},
                     command);
}

}  // namespace halvoren::tunnel_test
