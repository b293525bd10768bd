// The local back-end in a child process, so that the memory figures of the benchmark's
// own process are the client's alone; and the two figures of /proc/self/status they use.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "devtools/backend/test_backend.h"

namespace halvoren::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Starts the peak-RSS mark afresh at the current RSS.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs a back-end that script sets up, until this object is dropped.
class ChildBackend {
  public:
    explicit ChildBackend(const std::function<void(devtools::TestBackend&)>& script) {
        int port_pipe[2];
        int alive_pipe[2];
        if (::pipe(port_pipe) != 0 || ::pipe(alive_pipe) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(port_pipe[0]);
            ::close(alive_pipe[1]);
            devtools::TestBackend::Options options;
            options.record = false;
            options.keep_body_bytes = 0;
            devtools::TestBackend server(options);
            script(server);
            const int port = server.port();
            if (::write(port_pipe[1], &port, sizeof port) != sizeof port) {
                ::_exit(1);
            }
            char ignored;
            while (::read(alive_pipe[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(port_pipe[1]);
        ::close(alive_pipe[0]);
        if (::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) {
            std::fprintf(stderr, "the back-end did not start\n");
            std::exit(1);
        }
        ::close(port_pipe[0]);
        keep_alive_fd_ = alive_pipe[1];
    }
    ~ChildBackend() {
        ::close(keep_alive_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ChildBackend(const ChildBackend&) = delete;
    ChildBackend& operator=(const ChildBackend&) = delete;

    std::string base_url() const { return "https://localhost:" + std::to_string(port_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    int keep_alive_fd_ = -1;
};

}  // namespace halvoren::bench
