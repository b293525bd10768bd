/*
 * Spawns a program for a test in its own process group with piped standard streams, and gathers
 * its output while the test goes on. start builds argv and an environment from the test's own plus
 * the requested changes, spawns the binary, and hands the read ends of stdout and stderr to a
 * reader thread running collect. That thread appends to out_ and err_ under mutex_ and notifies
 * changed_, which wait_for_exit, wait_for_output and next_line wait on; streams_ended_ records
 * that both pipes have closed. The destructor kills the whole group, reaps the child unless
 * wait_for_exit already did, and joins the reader.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace halvoren::test_support {

namespace {

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// A std::map keyed by name lets changes override inherited values and sorts the result; an entry
// without '=' is dropped. Example: inherited PATH and HOME with changes {HOME, "/tmp/h"} and
// {DISPLAY, nullopt} give HOME=/tmp/h and the same PATH, and no DISPLAY even if one was set.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// A normal exit gives the exit code with signal 0; a kill gives no code and the signal number; any
// other state gives nullopt.
std::optional<ExitStatus> status_of(int raw) {
    if (WIFEXITED(raw)) {
        return ExitStatus{WEXITSTATUS(raw), 0};
    }
    if (WIFSIGNALED(raw)) {
        return ExitStatus{std::nullopt, WTERMSIG(raw)};
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<RunningProgram>, std::string> RunningProgram::start(
    ProgramOptions options) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe2", errno));
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return std::unexpected(errno_text("pipe2", errno));
    }
    // A socket rather than a pipe for the input, so that writing after the program ended
    // fails instead of raising SIGPIPE in the test.
    int in[2] = {-1, -1};
    if (options.with_input && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        // All four pipe ends are closed before failing, so a failed start leaks no descriptors.
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        return std::unexpected(errno_text("socketpair", errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.with_input) {
        posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETPGROUP with group 0 makes the child the leader of a new group whose id is its
    // pid, so kill(-pid_) reaches it and any descendant that stays in that group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // argv[0] doubles as the path given to posix_spawn, which does not search PATH, so binary must
    // name the file directly.
    std::vector<std::string> args{options.binary.string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(options.environment);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // The object exists before the spawn so that posix_spawn writes the pid straight into it.
    std::unique_ptr<RunningProgram> program(new RunningProgram());
    const int failed =
        posix_spawn(&program->pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its write ends, so collect sees end of file once the child and every
    // process that inherited them have closed theirs.
    close(out[1]);
    close(err[1]);
    if (options.with_input) {
        close(in[1]);
        program->input_ = in[0];
    }
    if (failed != 0) {
        close(out[0]);
        close(err[0]);
        // Also closes the input socket end kept just above.
        program->close_input();
        program->pid_ = -1;
        return std::unexpected(errno_text(argv[0], failed));
    }
    program->reader_ =
        std::thread([p = program.get(), o = out[0], e = err[0]] { p->collect(o, e); });
    return program;
}

void RunningProgram::collect(int out_fd, int err_fd) {
    // poll waits with no timeout; a stream is retired by setting its descriptor to -1, which poll
    // then ignores.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                std::lock_guard lock(mutex_);
                (fd.fd == out_fd ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
                changed_.notify_all();
            } else if (got == 0 || errno != EINTR) {
                close(fd.fd);
                fd.fd = -1;
                --open_streams;
            }
        }
    }
    std::lock_guard lock(mutex_);
    // Set under the lock so that a waiter checking its condition cannot miss the end.
    streams_ended_ = true;
    changed_.notify_all();
}

std::optional<ExitStatus> RunningProgram::wait_for_exit(std::chrono::milliseconds bound) {
    // A cached status means the child was already reaped; calling waitpid again would fail.
    if (status_) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int raw = 0;
        // WNOHANG with a 20 ms sleep lets the call keep to its bound. Once reaped, the status is
        // cached, and the five-second wait below lets the reader take in the output still in the
        // pipes.
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = status_of(raw);
            // The web view's helpers may keep the pipes open a little longer.
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5), [&] { return streams_ended_; });
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Stopping on streams_ended_ too makes a program that quits without the text return false at
    // once; the second find tells that case from a match. All of out_ is searched, so text printed
    // before the call counts.
    return changed_.wait_for(lock, bound, [&] {
        return out_.find(text) != std::string::npos || streams_ended_;
    }) && out_.find(text) != std::string::npos;
}

std::optional<std::string> RunningProgram::next_line(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // lines_taken_ is the offset just after the last newline handed out. Text with no newline
    // after it is never returned, even once the streams end: out_ holding "a\nbc" gives "a", then
    // nullopt.
    const auto line_end = [&] { return out_.find('\n', lines_taken_); };
    if (!changed_.wait_for(lock, bound,
                           [&] { return line_end() != std::string::npos || streams_ended_; }) ||
        line_end() == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t end = line_end();
    std::string line = out_.substr(lines_taken_, end - lines_taken_);
    lines_taken_ = end + 1;
    return line;
}

bool RunningProgram::write_input(std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL makes sending to a program that has ended fail with EPIPE instead of
        // raising SIGPIPE. A partial send goes on from where it stopped, and an EINTR simply
        // retries.
        const ssize_t sent = send(input_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RunningProgram::close_input() {
    // Sets -1 after closing, so calling it twice, or from the destructor after a test called it,
    // closes nothing twice.
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

std::string RunningProgram::standard_output() const {
    // Returns a copy taken under the lock, since the reader thread may be appending at the same
    // time.
    std::lock_guard lock(mutex_);
    return out_;
}

std::string RunningProgram::standard_error() const {
    std::lock_guard lock(mutex_);
    return err_;
}

RunningProgram::~RunningProgram() {
    // The input closes first, so a program that reads its standard input sees end of file.
    close_input();
    if (pid_ > 0) {
        // The web view's helper processes share the group; none of them outlives the test.
        kill(-pid_, SIGKILL);
        // A child already reaped by wait_for_exit is not waited on again; otherwise this blocks
        // until the SIGKILL has taken effect.
        if (!status_) {
            int raw = 0;
            while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (reader_.joinable()) {
        // Joined last, once the kill has ended the processes that held the pipes' write ends, so
        // collect can finish.
        reader_.join();
    }
}

}  // namespace halvoren::test_support
