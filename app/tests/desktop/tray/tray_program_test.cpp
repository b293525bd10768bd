// The real program's tray icon on an Xvfb display and a private session bus, with a
// StatusNotifierWatcher that has a host, one without, or none at all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/bus_client.h"
#include "support/desktop_session.h"
#include "support/program_runner.h"

namespace halvoren::test_support {
namespace {

using namespace std::chrono_literals;
using test_support::DesktopSession;
using test_support::ProgramOptions;
using test_support::RunningProgram;

// Under the sanitizers the program and its web view take a few seconds to come up.
constexpr auto start_bound = 90s;
constexpr auto exit_bound = 30s;
constexpr std::string_view page_loaded = "page loaded: halvoren://localhost/index.html";

class TrayOfTheProgram : public ::testing::Test {
  protected:
    // Starts the program on a desktop with that notification area and, if asked, waits for
    // its page.
    void start(test_support::TrayArea area, bool await_page = true) {
        auto session = DesktopSession::start(area);
        ASSERT_TRUE(session.has_value()) << session.error();
        desktop_ = std::move(*session);
        client_ = std::make_unique<BusClient>(desktop_->bus_address());

        ProgramOptions options{std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren",
                               {},
                               desktop_->environment()};
        auto program = RunningProgram::start(std::move(options));
        ASSERT_TRUE(program.has_value()) << program.error();
        program_ = std::move(*program);
        item_ = "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
        if (await_page) {
            wait_for_page();
        }
    }

    void wait_for_page() {
        ASSERT_TRUE(program_->wait_for_output(page_loaded, start_bound))
            << "stdout: " << program_->standard_output()
            << "\nstderr: " << program_->standard_error();
        ASSERT_TRUE(client_->has_owner(item_)) << item_;
    }

    bool window_visible() { return !desktop_->windows_named("Halvoren", true).empty(); }
    bool becomes_visible(std::chrono::milliseconds bound = 10s) {
        for (auto waited = 0ms; waited < bound; waited += 50ms) {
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
        const char* title = "";
        if (tooltip) {
            g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        }
        return title;
    }
    std::string item_string(const char* property) {
        auto value =
            client_->property(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", property);
        EXPECT_TRUE(value) << property << ": " << value.error();
        return value ? g_variant_get_string(value->get(), nullptr) : "";
    }
    std::expected<Variant, std::string> item_call(const char* method) {
        return client_->call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                             g_variant_new("(ii)", 20, 20));
    }
    // The bus and GDBus keep each sender's order, and the program's calls are handled on its
    // loop one after the other: once it has answered this call, it has handled everything
    // that reached it before, whatever that made it do.
    void handled_so_far() {
        ASSERT_TRUE(
            client_->property(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"));
    }
    // At start the program registers with the watcher and asks it, right behind that, for a
    // host. Once the watcher lists the item and has answered a call of ours, it has answered
    // the program's question too, and the program has handled that answer once it has
    // answered a call after it.
    void host_answer_handled() {
        const auto lists_item = [&] {
            auto items =
                client_->property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
            if (!items) {
                return false;
            }
            const char** names = g_variant_get_strv(items->get(), nullptr);
            bool found = false;
            for (const char** name = names; *name != nullptr; ++name) {
                found = found || item_ == *name;
            }
            g_free(names);
            return found;
        };
        ASSERT_TRUE(run_until(lists_item, 10s)) << "the watcher never listed " << item_;
        handled_so_far();
    }
    std::expected<Variant, std::string> click(std::int32_t entry) {
        return client_->call(item_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u));
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<BusClient> client_;
    std::unique_ptr<RunningProgram> program_;
    std::string item_;
};

TEST_F(TrayOfTheProgram, WithAHostTheWindowStaysHiddenUntilTheLeftButton) {
    start(test_support::TrayArea::Host);
    host_answer_handled();
    EXPECT_FALSE(window_visible());

    EXPECT_EQ(item_string("Title"), "Halvoren");
    EXPECT_EQ(tooltip_title(), "Halvoren \u2014 Protected");
    // Run from the build folder, the icon's name comes with the folder beside the program
    // that holds it in theme layout.
    const auto theme = std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "icons";
    EXPECT_EQ(item_string("IconName"), "com.halvoren.app-tray");
    EXPECT_EQ(item_string("IconThemePath"), theme.string());
    EXPECT_TRUE(
        std::filesystem::is_regular_file(theme / "hicolor/22x22/status/com.halvoren.app-tray.png"));

    // The right and the middle button leave the window hidden.
    ASSERT_TRUE(item_call("ContextMenu"));
    ASSERT_TRUE(item_call("SecondaryActivate"));
    handled_so_far();
    EXPECT_FALSE(window_visible());

    ASSERT_TRUE(item_call("Activate"));
    EXPECT_TRUE(becomes_visible());
}

TEST_F(TrayOfTheProgram, CheckItemsChangeNothingAndQuitEndsTheHiddenProgramWithZero) {
    start(test_support::TrayArea::Host);
    ASSERT_TRUE(click(3));
    ASSERT_TRUE(click(4));
    handled_so_far();
    EXPECT_FALSE(window_visible());
    EXPECT_FALSE(program_->wait_for_exit(0ms).has_value());

    ASSERT_TRUE(click(6));
    const auto status = program_->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    EXPECT_EQ(status->code, 0) << program_->standard_error();
    EXPECT_FALSE(client_->has_owner(item_));
}

TEST_F(TrayOfTheProgram, OpenHalvorenShowsTheHiddenWindow) {
    start(test_support::TrayArea::Host);
    ASSERT_TRUE(click(1));
    EXPECT_TRUE(becomes_visible());
}

// Nothing on such a desktop could show the icon, so nothing else could open the window.
TEST_F(TrayOfTheProgram, WithNoTrayAreaTheWindowShowsAtStartAndAWatcherThatComesLaterGetsTheIcon) {
    start(test_support::TrayArea::NoWatcher, false);
    // A few seconds, with room for the sanitizers' slower start.
    ASSERT_TRUE(becomes_visible(15s)) << program_->standard_error();
    wait_for_page();

    Watcher watcher(desktop_->bus_address());
    ASSERT_TRUE(
        run_until([&] { return watcher.registered() == std::vector<std::string>{item_}; }, 10s));
    handled_so_far();
    EXPECT_TRUE(window_visible()) << "an icon that registers later changes nothing";

    ASSERT_TRUE(click(6));
    const auto status = program_->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    EXPECT_EQ(status->code, 0) << program_->standard_error();
}

TEST_F(TrayOfTheProgram, AWatcherWithoutAHostShowsTheWindowAtStart) {
    start(test_support::TrayArea::WatcherWithoutHost);
    EXPECT_TRUE(becomes_visible());
}

}  // namespace
}  // namespace halvoren::test_support
