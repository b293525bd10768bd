// The real program under WebDriver, one instance for every test of a suite, with its page
// loaded and its bridge in place.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/driven_program.h"

namespace halvoren::test_support {

// Where the desktop's handler of https:// links writes the address it was asked to open:
// if anything in the program opens a link, the file appears.
inline std::filesystem::path opened_links_file(const std::filesystem::path& home) {
    return home / "opened-links.txt";
}

// Makes a program of ours the desktop's handler of http(s) links in this home folder.
inline void register_link_recorder(const std::filesystem::path& home) {
    const auto applications = home / ".local/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home / ".config");
    const auto recorder = home / "record-link.sh";
    {
        std::ofstream script(recorder);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_links_file(home).string()
               << "'\n";
    }
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    {
        std::ofstream entry(applications / "record-link.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Record link\nExec=" << recorder.string()
              << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    }
    std::ofstream list(home / ".config/mimeapps.list");
    list << "[Default Applications]\nx-scheme-handler/http=record-link.desktop\n"
            "x-scheme-handler/https=record-link.desktop\n";
}

class ProgramTest : public ::testing::Test {
  protected:
    // A failure here is reported by each test (a fatal failure in the suite's set-up would
    // make them count as skipped).
    static void SetUpTestSuite() {
        auto started = DrivenProgram::start("Halvoren", halvoren_binary(), register_link_recorder);
        if (!started) {
            start_failure_ = started.error();
            return;
        }
        program_ = std::move(*started).release();
        if (auto ready = wait_for_bridge(); !ready) {
            start_failure_ = "the page's bridge did not appear: " + ready.error().text() + "\n" +
                             program_->driver().log();
        }
    }
    static void TearDownTestSuite() {
        delete program_;
        program_ = nullptr;
        start_failure_.clear();
    }
    void SetUp() override {
        ASSERT_TRUE(start_failure_.empty()) << start_failure_;
        ASSERT_NE(program_, nullptr);
    }
    void TearDown() override {
        if (HasFailure() && program_ != nullptr) {
            std::cerr << "--- what the driver and the program wrote ---\n"
                      << program_->driver().log();
        }
    }

    static WebDriver& driver() { return program_->driver(); }
    static DrivenProgram& program() { return *program_; }

    // Until the program's own page has loaded and its invoke function is there.
    static Result<void> wait_for_bridge() {
        using namespace std::chrono_literals;
        return program_->driver().wait_until(
            []() -> Result<bool> {
                auto present = program_->driver().execute(
                    "return location.href === 'halvoren://localhost/index.html' &&"
                    " document.readyState === 'complete' &&"
                    " typeof (window.__HALVOREN__ || {}).invoke === 'function';");
                if (!present) {
                    return std::unexpected(present.error());
                }
                return present->is_boolean() && present->get<bool>();
            },
            60s);
    }

    // Waits until the program's window is (or is not) shown on the display.
    static ::testing::AssertionResult window_becomes(bool visible) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto shown = program_->desktop().windows_named("Halvoren", true);
            if (shown.empty() != visible) {
                return ::testing::AssertionSuccess();
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "the window did not become " << (visible ? "visible" : "hidden") << " ("
                       << shown.size() << " shown)";
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // The tray icon's tooltip text as the session bus reports it, in GVariant's printed
    // form (which holds the title as it is).
    static std::expected<std::string, std::string> tray_tooltip() {
        auto names = program_->run_on_desktop(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
        if (!names) {
            return std::unexpected(names.error());
        }
        const std::string prefix = "'org.kde.StatusNotifierItem-";
        const auto at = names->find(prefix);
        if (at == std::string::npos) {
            return std::unexpected("no tray icon on the bus: " + *names);
        }
        const std::string item = names->substr(at + 1, names->find('\'', at + 1) - at - 1);
        return program_->run_on_desktop({"gdbus", "call", "--session", "--dest", item,
                                         "--object-path", "/StatusNotifierItem", "--method",
                                         "org.freedesktop.DBus.Properties.Get",
                                         "org.kde.StatusNotifierItem", "ToolTip"});
    }

    static DrivenProgram* program_;
    static std::string start_failure_;
};

inline DrivenProgram* ProgramTest::program_ = nullptr;
inline std::string ProgramTest::start_failure_;

}  // namespace halvoren::test_support
