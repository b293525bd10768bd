// Runs a program under test as a child of the test: its own process group, a chosen
// environment, both output streams collected as they come, and waits that are bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace halvoren::test_support {

struct ProgramOptions {
    std::filesystem::path binary;
    std::vector<std::string> args;
    // Applied over this process's environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Standard input: /dev/null, or a stream the test writes with write_input.
    bool with_input = false;
};

// How the program ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
};

class RunningProgram {
  public:
    static std::expected<std::unique_ptr<RunningProgram>, std::string> start(
        ProgramOptions options);

    // Ends the program's whole process group if it still runs, and reaps it.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status once the program has ended within the bound; nothing otherwise.
    std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds bound);
    // True once the standard output holds text, false when the bound passes or the output
    // ends without it.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds bound);
    // The next whole line of the standard output not yet taken, without its end; nothing
    // when the bound passes or the output ends first.
    std::optional<std::string> next_line(std::chrono::milliseconds bound);

    // Writes to the program's standard input (with_input), false when it cannot be written;
    // close_input ends it.
    bool write_input(std::string_view text);
    void close_input();

    std::string standard_output() const;
    std::string standard_error() const;

  private:
    RunningProgram() = default;
    void collect(int out_fd, int err_fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<ExitStatus> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::size_t lines_taken_ = 0;  // where next_line goes on in out_
    std::string err_;
    bool streams_ended_ = false;
};

}  // namespace halvoren::test_support
