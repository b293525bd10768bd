// Running a child program to its end and collecting what it wrote.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace halvoren::platform::os {

struct ProcessOutput {
    // The exit code; nothing when a signal ended the child.
    std::optional<int> exit_code;
    std::string standard_output;
    std::string standard_error;

    bool success() const { return exit_code == 0; }
};

// Starts program (a path, run as it is: no search, no shell) with args as its separate
// arguments after argv[0], standard input from /dev/null, standard output and standard
// error through two pipes read together until both end, no other descriptor, and this
// process's environment and working folder. Waits for it without a time-out. The error is
// error_text(errno) of the step that failed.
std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args);

}  // namespace halvoren::platform::os
