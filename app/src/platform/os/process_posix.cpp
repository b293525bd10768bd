#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>

#include "platform/os/descriptor_posix.h"
#include "platform/os/error.h"

extern char** environ;

namespace halvoren::platform::os {

namespace {

struct Pipe {
    Descriptor read;
    Descriptor write;
};

int make_pipe(Pipe& p) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return errno;
    }
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return 0;
}

class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Reads both pipes until each reports its end; poll keeps a child that fills one pipe
// while we wait on the other from blocking forever.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    std::array<char, 65536> buffer{};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            } else if (errno != EINTR && errno != EAGAIN) {
                return errno;
            }
        }
    }
    return 0;
}

int wait_for(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args) {
    Pipe out_pipe;
    Pipe err_pipe;
    if (const int err = make_pipe(out_pipe); err != 0) {
        return std::unexpected(error_text(err));
    }
    if (const int err = make_pipe(err_pipe); err != 0) {
        return std::unexpected(error_text(err));
    }

    SpawnActions actions;
    if (!actions.ok()) {
        return std::unexpected(error_text(ENOMEM));
    }
    // Our pipe ends are close-on-exec; dup2 clears that flag on the child's copies only.
    int err =
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0) {
        err =
            ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write.get(), STDOUT_FILENO);
    }
    if (err == 0) {
        err =
            ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write.get(), STDERR_FILENO);
    }
    // The tool runs with root rights: it, and all it starts, get nothing of ours beyond the
    // three standard streams, whatever a library here opened without close-on-exec.
    if (err == 0) {
        err = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    }
    if (err != 0) {
        return std::unexpected(error_text(err));
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    if (!attributes.ok()) {
        return std::unexpected(error_text(ENOMEM));
    }
    // Ignored signals and the signal mask survive exec, and a library in this process may
    // ignore SIGPIPE; the tool's own pipelines need it back at its default.
    sigset_t defaults;
    sigset_t none;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&none);
    err = ::posix_spawnattr_setflags(attributes.get(),
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (err == 0) {
        err = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setsigmask(attributes.get(), &none);
    }
    if (err != 0) {
        return std::unexpected(error_text(err));
    }

    pid_t pid = -1;
    err =
        ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (err != 0) {
        return std::unexpected(error_text(err));
    }
    // Our copies of the write ends must go, or the reads would never see the end.
    out_pipe.write.reset();
    err_pipe.write.reset();

    ProcessOutput output;
    const int drain_err = drain(out_pipe.read.get(), err_pipe.read.get(), output.standard_output,
                                output.standard_error);
    // Close the read ends before waiting: a child still writing then gets EPIPE, not a hang.
    out_pipe.read.reset();
    err_pipe.read.reset();
    int status = 0;
    const int wait_err = wait_for(pid, &status);
    if (drain_err != 0) {
        return std::unexpected(error_text(drain_err));
    }
    if (wait_err != 0) {
        return std::unexpected(error_text(wait_err));
    }
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    }
    return output;
}

}  // namespace halvoren::platform::os
