// A browser program started through WebDriver on a desktop of its own (an Xvfb display, a
// private session bus and a home folder that belong to this object alone), so that test
// programs can run side by side.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/webdriver.h"

namespace halvoren::test_support {

class DrivenProgram {
  public:
    // Starts the desktop, lets prepare_home fill the home folder, then starts the driver
    // with a session on binary.
    static std::expected<std::unique_ptr<DrivenProgram>, std::string> start(
        std::string browser_name, std::filesystem::path binary,
        const std::function<void(const std::filesystem::path& home)>& prepare_home = {});
    ~DrivenProgram();

    WebDriver& driver() { return *driver_; }
    DesktopSession& desktop() { return *desktop_; }
    const std::filesystem::path& home() const { return desktop_->home(); }

    // Runs a program to its end on this desktop, in the environment the program under test
    // has; its standard output, or the reason it failed.
    std::expected<std::string, std::string> run_on_desktop(
        const std::vector<std::string>& command) const;

  private:
    DrivenProgram() = default;

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<WebDriver> driver_;
};

// The program under test, built beside the tests.
std::filesystem::path halvoren_binary();

}  // namespace halvoren::test_support
