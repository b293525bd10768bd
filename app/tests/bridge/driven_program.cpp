/*
 * Starts a DrivenProgram, stops it, and runs helper programs in its desktop's environment. start
 * sets up the desktop first and lets the caller fill the home folder. It then starts WebDriver
 * with the desktop's environment, so the program finds that display, bus and home already in
 * place. The destructor takes them down in the reverse order. run_on_desktop rebuilds the same
 * environment for another program through /usr/bin/env.
 */
#include "bridge/driven_program.h"

#include "platform/os/process.h"

namespace halvoren::test_support {

std::filesystem::path halvoren_binary() {
    // The folder comes from the HALVOREN_BINARY_DIR macro, so this path is fixed when the tests
    // are built.
    return std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren";
}

std::expected<std::unique_ptr<DrivenProgram>, std::string> DrivenProgram::start(
    std::string browser_name, std::filesystem::path binary,
    const std::function<void(const std::filesystem::path& home)>& prepare_home) {
    std::unique_ptr<DrivenProgram> program(new DrivenProgram());
    auto desktop = DesktopSession::start();
    if (!desktop) {
        return std::unexpected(desktop.error());
    }
    program->desktop_ = std::move(*desktop);
    // This runs before the driver starts, so anything written to the home folder is there when the
    // program launches.
    if (prepare_home) {
        prepare_home(program->home());
    }

    WebDriverOptions options;
    options.browser_name = std::move(browser_name);
    options.binary = std::move(binary);
    options.environment = program->desktop_->environment();
    auto driver = WebDriver::start(std::move(options));
    if (!driver) {
        return std::unexpected(driver.error().text());
    }
    program->driver_ = std::move(*driver);
    return program;
}

DrivenProgram::~DrivenProgram() {
    // The program first, while its display and bus are still there.
    driver_.reset();
    desktop_.reset();
}

std::expected<std::string, std::string> DrivenProgram::run_on_desktop(
    const std::vector<std::string>& command) const {
    // env takes its removals before its assignments.
    std::vector<std::string> args;
    std::vector<std::string> assignments;
    for (const auto& [name, value] : desktop_->environment()) {
        if (value) {
            assignments.push_back(name + "=" + *value);
        } else {
            args.insert(args.end(), {"-u", name});
        }
    }
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.insert(args.end(), command.begin(), command.end());
    auto ran = platform::os::run_process("/usr/bin/env", args);
    if (!ran) {
        return std::unexpected(ran.error());
    }
    if (!ran->success()) {
        // Only standard error is kept on failure, prefixed with the command's first word.
        return std::unexpected(command.front() + " failed: " + ran->standard_error);
    }
    return ran->standard_output;
}

}  // namespace halvoren::test_support
