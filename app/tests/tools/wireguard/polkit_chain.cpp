/*
 * Sets up a private polkit chain for the tests and runs the installed tool as nobody through it.
 * mount binds the staged install, the action folder and a rules folder whose one rule reads its
 * verdict from an answer file, so answer() changes the result without restarting polkitd.
 * start_daemons must follow mount; the destructor stops polkitd, then the bus, then undoes the
 * binds. UserRun::start forks a child that drops to nobody and blocks on a pipe until finish
 * closes its write end; finish then reaps the child and reads the captured output files, and
 * run_as_user does both at once.
 */
#include "polkit_chain.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "namespaces.h"

namespace halvoren::tunnel_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* polkitd_program = "/usr/lib/polkit-1/polkitd";
constexpr const char* rules_folder = "/etc/polkit-1/rules.d";

// Readable and searchable by everyone: polkitd reads as its own user, the tool runs as nobody.
void open_to_all(const fs::path& path) {
    // Replaces the mode with 0755: owner rwx, group and others r-x.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// onto is recorded only once the bind succeeded, so the destructor unmounts only what was really
// bound.
std::expected<void, std::string> bind(const std::string& from, const std::string& onto,
                                      std::vector<std::string>& mounts) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::unexpected("cannot bind " + from + " over " + onto + ": " +
                               std::strerror(errno));
    }
    mounts.push_back(onto);
    return {};
}

// strtol stops at the newline that echo leaves; text with no leading number gives 0, which stop()
// skips.
pid_t pid_in(const std::string& text) {
    return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The daemons were started through a shell, so they are orphans of ours: we are the
// namespace's first process.
void stop(pid_t pid) {
    // -1 (never started or moved from) and 0 (unparsed) are skipped; kill with 0 or a negative pid
    // would signal a whole process group.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // waitpid with WNOHANG returns 0 while the daemon runs, and its pid (or -1) once it is reaped;
    // after 5 seconds it gets SIGKILL and a blocking wait.
    if (!eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; },
                    std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace

std::optional<std::string> missing_polkit_chain() {
    if (auto why = missing_namespaces()) {
        return why;
    }
    // Checked in this order, and the first program that cannot be executed is the one reported,
    // with its package.
    for (const auto& [program, package] :
         std::vector<std::pair<std::string, std::string>>{{"/usr/bin/pkexec", "pkexec"},
                                                          {polkitd_program, "polkitd"},
                                                          {"/usr/bin/pkaction", "polkitd"},
                                                          {"/usr/bin/dbus-daemon", "dbus"},
                                                          {"/usr/bin/setpriv", "util-linux"}}) {
        if (::access(program.c_str(), X_OK) != 0) {
            return program + " is missing (" + package + ")";
        }
    }
    // sh fails when python3 exits nonzero, here when the import or the version requirement fails.
    if (!sh("/usr/bin/python3 -c 'import gi; gi.require_version(\"PolkitAgent\", \"1.0\")'")) {
        return std::string(
            "the test's authentication agent needs python3-gi and gir1.2-polkit-1.0");
    }
    return std::nullopt;
}

std::expected<void, std::string> install_staged(const std::string& stage) {
    // Run through env so DESTDIR reaches cmake's environment only.
    auto installed = platform::os::run_process(
        "/usr/bin/env", {"DESTDIR=" + stage, HALVOREN_CMAKE_COMMAND, "--install",
                         HALVOREN_BINARY_DIR, "--prefix", "/usr/local"});
    if (!installed) {
        return std::unexpected(installed.error());
    }
    // A process that could not be run at all and one that exited with failure are reported
    // differently.
    if (!installed->success()) {
        return std::unexpected("cmake --install failed: " + installed->standard_error);
    }
    return {};
}

std::expected<PolkitChain, std::string> PolkitChain::mount(const std::string& stage,
                                                           const test_support::TempFolder& temp) {
    PolkitChain chain;
    // polkitd's user and nobody must be able to pass through the temporary folder to reach
    // folder_.
    open_to_all(temp.path());
    chain.folder_ = temp / "polkit";
    fs::create_directories(chain.folder_ + "/rules");
    open_to_all(chain.folder_);
    open_to_all(chain.folder_ + "/rules");
    // The rule starts out refusing, until a test sets another answer.
    test_support::write_text(chain.folder_ + "/answer", "no\n");
    // polkit.spawn lets one rule give whatever the test asks for next, at once.
    test_support::write_text(
        chain.folder_ + "/rules/10-halvoren-test.rules",
        "polkit.addRule(function(action, subject) {\n"
        "    if (action.id != \"com.halvoren.app.tunnel\") return polkit.Result.NOT_HANDLED;\n"
        "    return polkit.spawn([\"/bin/cat\", \"" +
            chain.folder_ + "/answer\"]).trim();\n});\n");
    // polkitd reads the answer and the rule as its own user.
    open_to_all(chain.folder_ + "/answer");
    open_to_all(chain.folder_ + "/rules/10-halvoren-test.rules");

    for (const auto& [from, onto] : std::vector<std::pair<std::string, std::string>>{
             {stage + "/usr/local", "/usr/local"},
             {stage + HALVOREN_POLKIT_ACTION_DIR, HALVOREN_POLKIT_ACTION_DIR},
             {chain.folder_ + "/rules", rules_folder}}) {
        // On a failed bind, chain is destroyed on return and its destructor unmounts the binds
        // already in mounts_.
        if (auto bound = bind(from, onto, chain.mounts_); !bound) {
            return std::unexpected(bound.error());
        }
    }
    // /run is a private tmpfs, so the system bus finds no /run/dbus for its socket until it is
    // made here.
    fs::create_directories("/run/dbus");
    return chain;
}

PolkitChain::PolkitChain(PolkitChain&& other) noexcept
    : mounts_(std::exchange(other.mounts_, {})),
      folder_(std::move(other.folder_)),
      bus_(std::exchange(other.bus_, -1)),
      polkitd_(std::exchange(other.polkitd_, -1)) {}

PolkitChain::~PolkitChain() {
    stop(polkitd_);
    stop(bus_);
    // Binds are undone newest first; MNT_DETACH detaches even while something still uses the
    // mount.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        ::umount2(it->c_str(), MNT_DETACH);
    }
    std::error_code ignored;
    // With the socket gone, a later chain whose daemons are not started finds no system bus.
    fs::remove("/run/dbus/system_bus_socket", ignored);
}

std::expected<void, std::string> PolkitChain::start_daemons() {
    // --fork --print-pid prints the forked daemon's pid, which becomes bus_.
    auto bus = sh("dbus-daemon --system --fork --print-pid");
    if (!bus) {
        return std::unexpected(bus.error());
    }
    bus_ = pid_in(*bus);
    // Backgrounded with its output in polkitd.log; echo $! prints its pid.
    auto polkitd =
        sh(std::string(polkitd_program) + " >" + folder_ + "/polkitd.log 2>&1 & echo $!");
    if (!polkitd) {
        return std::unexpected(polkitd.error());
    }
    polkitd_ = pid_in(*polkitd);
    // pkaction succeeds only once polkitd answers on the bus.
    if (!eventually([] { return sh("pkaction >/dev/null 2>&1").has_value(); })) {
        return std::unexpected("polkitd does not answer on the private bus:\n" + polkitd_log());
    }
    return {};
}

void PolkitChain::answer(const std::string& result) const {
    // Mode 0644 so polkitd's user can read it; the next request spawns cat again and sees the new
    // text.
    test_support::write_text(folder_ + "/answer", result + "\n",
                             fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
}

std::string PolkitChain::polkitd_log() const {
    return test_support::read_text(folder_ + "/polkitd.log");
}

std::expected<UserRun, std::string> UserRun::start(const std::vector<std::string>& args,
                                                   const std::string& folder) {
    UserRun run;
    std::string out = folder + "/user-run-XXXXXX";
    const int out_fd = ::mkstemp(out.data());
    std::string err = folder + "/user-run-XXXXXX";
    const int err_fd = ::mkstemp(err.data());
    if (out_fd < 0 || err_fd < 0) {
        return std::unexpected(std::string("mkstemp failed"));
    }
    run.out_ = out;
    run.err_ = err;
    // env -i leaves the tool only PATH, HOME and, when set, ASAN_OPTIONS.
    std::vector<std::string> command = {
        "/usr/bin/env", "-i", std::string("PATH=") + debian_user_path, "HOME=/nonexistent"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        command.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    command.push_back(installed_tool);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int gate[2];
    // O_CLOEXEC keeps both ends of the gate out of the executed tool.
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe failed"));
    }
    run.pid_ = ::fork();
    if (run.pid_ < 0) {
        return std::unexpected(std::string("fork failed"));
    }
    if (run.pid_ == 0) {
        // The user already while held, since polkitd lets only an agent of the same user
        // register for it; no controlling terminal, as under a desktop.
        ::setsid();
        // Groups and gid are dropped before the uid, because after setuid the rights to change
        // them are gone; failure exits 126.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(126);
        }
        ::close(gate[1]);
        char byte;
        // Returns 0 (end of file) once the parent closes the write end; only EINTR is retried.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(gate[0]);
    ::close(out_fd);
    ::close(err_fd);
    // While gate_ stays open the child waits at its read.
    run.gate_ = gate[1];
    return run;
}

UserRun::UserRun(UserRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      gate_(std::exchange(other.gate_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

// Finishing releases a held child and reaps it, so none is left blocked.
UserRun::~UserRun() {
    if (pid_ > 0) {
        (void)finish();
    }
}

platform::os::ProcessOutput UserRun::finish() {
    platform::os::ProcessOutput output;
    // Closing the write end releases the child; a child that already exited with 126 is still
    // reaped below.
    if (gate_ >= 0) {
        ::close(gate_);
        gate_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // exit_code stays empty when the process died from a signal.
        if (WIFEXITED(status)) {
            output.exit_code = WEXITSTATUS(status);
        }
    }
    output.standard_output = test_support::read_text(out_);
    output.standard_error = test_support::read_text(err_);
    return output;
}

platform::os::ProcessOutput run_as_user(const std::vector<std::string>& args,
                                        const std::string& folder) {
    auto run = UserRun::start(args, folder);
    // A failed start comes back with no exit code and the reason as standard error.
    if (!run) {
        return {.exit_code = std::nullopt, .standard_output = {}, .standard_error = run.error()};
    }
    return run->finish();
}

}  // namespace halvoren::tunnel_test
