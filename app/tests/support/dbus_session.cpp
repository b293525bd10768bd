/*
 * Starts a private dbus-daemon for one test and owns it through DbusSession, and offers ScopedEnv
 * for short-lived environment changes. start makes a temporary folder and writes a bus
 * configuration into it. It then spawns the daemon under setpriv so that the daemon dies with the
 * test process, and reads the first line the daemon prints on a pipe as the bus address. All
 * process and folder state lives in the heap-held Daemon, whose destructor stops and reaps the
 * daemon and removes the folder; DbusSession only moves that pointer.
 */
#include "support/dbus_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace halvoren::test_support {

// Kept behind a unique_ptr so that DbusSession moves without touching the process or the folder.
// Its destructor is the one place the daemon is stopped and the folder removed, so a start() that
// returns early still cleans up whatever it had made.
struct DbusSession::Daemon {
    pid_t pid = -1;
    std::string address;
    std::filesystem::path folder;

    ~Daemon() {
        // The pid stays -1 until a spawn succeeds, so a failed start signals nothing.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            // Retries only on EINTR, so the daemon is reaped rather than left a zombie; any other
            // error ends the wait.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Errors go into ignored instead of being thrown, because a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

namespace {

std::string errno_text(const char* what, int error) {
    // Joins the call's name with strerror's text, e.g. "pipe2: Too many open files" for EMFILE.
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::expected<DbusSession, std::string> DbusSession::start() {
    auto daemon = std::make_unique<Daemon>();
    std::string pattern = (std::filesystem::temp_directory_path() / "halvoren-bus-XXXXXX");
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is built first as a writable
    // string.
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(errno_text("mkdtemp", errno));
    }
    daemon->folder = pattern;

    // A session bus that starts no service on demand: the desktop's own services (portals,
    // for one) would outlive the test, holding its output open.
    const std::filesystem::path config = daemon->folder / "bus.conf";
    // The policy lets any connection own any name and send to any destination, which the tests'
    // watcher and clients rely on.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <keep_umask/>\n"
                             "  <listen>unix:dir=/tmp</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    const std::string config_option = "--config-file=" + config.string();

    int out[2];
    // O_CLOEXEC keeps the test's copies of the pipe out of other children; dup2 onto stdout clears
    // the flag on the daemon's own copy.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe2", errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string listen = "--address=unix:dir=" + daemon->folder.string();
    // The daemon dies with the test: one left behind by a test that aborted would hold
    // ctest's output open and hang the whole run.
    std::vector<char*> argv = {const_cast<char*>("setpriv"),
                               const_cast<char*>("--pdeathsig"),
                               const_cast<char*>("KILL"),
                               const_cast<char*>("--"),
                               const_cast<char*>("dbus-daemon"),
                               const_cast<char*>(config_option.c_str()),
                               const_cast<char*>("--nofork"),
                               const_cast<char*>("--nopidfile"),
                               const_cast<char*>(listen.c_str()),
                               const_cast<char*>("--print-address=1"),
                               nullptr};
    // posix_spawnp searches PATH for setpriv, which then runs dbus-daemon with the given
    // arguments.
    const int spawned =
        posix_spawnp(&daemon->pid, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed at once, so read() reports end of file when the daemon
    // exits instead of blocking.
    close(out[1]);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; resetting it stops the Daemon destructor
        // from signalling some other process.
        daemon->pid = -1;
        close(out[0]);
        return std::unexpected(errno_text("dbus-daemon", spawned));
    }

    // The daemon prints its address once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    // The address may arrive in several pieces, so reading continues until a newline is seen.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{out[0], POLLIN, 0};
        // The time left is recomputed on each turn, so several reads together still keep to the
        // one ten-second deadline. A poll result of 0 is a timeout and a negative one an error;
        // either drops daemon, which stops the process.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            close(out[0]);
            return std::unexpected("dbus-daemon printed no address");
        }
        char buffer[256];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            close(out[0]);
            return std::unexpected("dbus-daemon ended before it printed its address");
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    // --print-address=1 writes the address and a newline to descriptor 1, the pipe; only the text
    // before the newline is kept.
    daemon->address = line.substr(0, line.find('\n'));
    return DbusSession(std::move(daemon));
}

DbusSession::DbusSession(std::unique_ptr<Daemon> daemon) : daemon_(std::move(daemon)) {}
// Defined out of line because Daemon is incomplete in the header, and unique_ptr needs the full
// type to destroy it.
DbusSession::DbusSession(DbusSession&&) noexcept = default;
DbusSession& DbusSession::operator=(DbusSession&&) noexcept = default;
DbusSession::~DbusSession() = default;

const std::string& DbusSession::address() const {
    // Reads through daemon_, so it needs a session that has not been moved from.
    return daemon_->address;
}
pid_t DbusSession::pid() const {
    return daemon_->pid;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // std::getenv's pointer may not survive the setenv below, so the old text is copied first;
    // previous_ stays empty when the variable was unset.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // An empty previous_ means the variable did not exist before, so it is removed rather than set
    // to an empty value.
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace halvoren::test_support
