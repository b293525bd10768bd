// The real program's tray icon on an Xvfb display and a private session bus, with a
// StatusNotifierWatcher of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/desktop_session.h"
#include "support/program_runner.h"
#include "tray/bus_client.h"

namespace halvoren::tray_test {
namespace {

using namespace std::chrono_literals;
using test_support::DesktopSession;
using test_support::ProgramOptions;
using test_support::RunningProgram;

// Under the sanitizers the program and its web view take a few seconds to come up.
constexpr auto start_bound = 90s;
// The bound on how long the program may take to exit after Quit is clicked.
constexpr auto exit_bound = 30s;
// The program prints this line once its page is up, and SetUp waits for it before looking for the
// tray item.
constexpr std::string_view page_loaded = "page loaded: halvoren://localhost/index.html";

// Each test gets its own display and session bus, the program started inside them, and a bus
// client. SetUp works out the tray item's bus name from the program's pid.
class TrayOfTheProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = DesktopSession::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        desktop_ = std::move(*session);
        // The client talks on the session's private bus, so only the program started below can own
        // the names it looks up.
        client_ = std::make_unique<BusClient>(desktop_->bus_address());

        // The program gets no arguments and the desktop session's environment, so it finds the
        // private display and bus.
        ProgramOptions options{std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren",
                               {},
                               desktop_->environment()};
        auto program = RunningProgram::start(std::move(options));
        ASSERT_TRUE(program.has_value()) << program.error();
        program_ = std::move(*program);
        // Looking for the item before this line appears could find no owner while the program is
        // still starting.
        ASSERT_TRUE(program_->wait_for_output(page_loaded, start_bound))
            << "stdout: " << program_->standard_output()
            << "\nstderr: " << program_->standard_error();
        // The name is built from the pid and instance 1, so a program with pid 4321 must own
        // org.kde.StatusNotifierItem-4321-1.
        item_ = "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
        ASSERT_TRUE(client_->has_owner(item_)) << item_;
    }

    // True if the session reports at least one window named Halvoren.
    bool window_visible() { return !desktop_->windows_named("Halvoren", true).empty(); }
    bool becomes_visible() {
        // Polls every 50 ms for at most 10 s, which is 200 checks, because the window may appear
        // after the call has returned.
        for (auto waited = 0ms; waited < 10s; waited += 50ms) {
            if (window_visible()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string tooltip_title() {
        auto tooltip = client_->property(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                         "ToolTip");
        EXPECT_TRUE(tooltip) << tooltip.error();
        // The title stays empty if the property could not be read, so the caller's comparison
        // fails along with the EXPECT above.
        const char* title = "";
        if (tooltip) {
            // The ToolTip value holds icon name, pixmaps, title and text, and only the third is
            // taken. The title is borrowed from the variant, so it is copied into the returned
            // string while the tooltip is still in scope.
            g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        }
        return title;
    }
    // Sends a dbusmenu clicked event for the entry id, with an int32 zero as data and zero as the
    // timestamp.
    std::expected<Variant, std::string> click(std::int32_t entry) {
        return client_->call(item_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u));
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<BusClient> client_;
    std::unique_ptr<RunningProgram> program_;
    std::string item_;
};

// The watcher starts only after the program already has its item, so the item must register with a
// watcher that comes later and be the only one listed.
TEST_F(TrayOfTheProgram, AWatcherThatComesLaterGetsTheIconAndItsClickShowsTheHiddenWindow) {
    EXPECT_FALSE(window_visible());
    Watcher watcher(desktop_->bus_address());
    ASSERT_TRUE(
        run_until([&] { return watcher.registered() == std::vector<std::string>{item_}; }, 10s));

    auto title =
        client_->property(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title");
    ASSERT_TRUE(title) << title.error();
    EXPECT_STREQ(g_variant_get_string(title->get(), nullptr), "Halvoren");
    // The tooltip title carries the protection state after an em dash.
    EXPECT_EQ(tooltip_title(), "Halvoren \u2014 Protected");

    // The right and the middle button leave the window hidden.
    ASSERT_TRUE(client_->call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "ContextMenu", g_variant_new("(ii)", 20, 20)));
    ASSERT_TRUE(client_->call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "SecondaryActivate", g_variant_new("(ii)", 20, 20)));
    // A fixed pause is used because an absence cannot be awaited; a window shown within it makes
    // the next check fail.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window_visible());

    // Only the primary activation is expected to show the window.
    ASSERT_TRUE(client_->call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "Activate", g_variant_new("(ii)", 20, 20)));
    EXPECT_TRUE(becomes_visible());
}

TEST_F(TrayOfTheProgram, CheckItemsChangeNothingAndQuitEndsTheHiddenProgramWithZero) {
    // Entries 3 and 4 are clicked as the check items, and neither may show the window or end the
    // program.
    ASSERT_TRUE(click(3));
    ASSERT_TRUE(click(4));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window_visible());
    // A zero wait that yields no exit status means the program is still running.
    EXPECT_FALSE(program_->wait_for_exit(0ms).has_value());

    // Entry 6 is the one the test expects to quit the program.
    ASSERT_TRUE(click(6));
    const auto status = program_->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    EXPECT_EQ(status->code, 0) << program_->standard_error();
    // After the program exits, nothing owns the item's name on the bus.
    EXPECT_FALSE(client_->has_owner(item_));
}

// Entry 1 must show the window from the menu, without activating the icon.
TEST_F(TrayOfTheProgram, OpenHalvorenShowsTheHiddenWindow) {
    ASSERT_TRUE(click(1));
    EXPECT_TRUE(becomes_visible());
}

}  // namespace
}  // namespace halvoren::tray_test
