// The real program in lxqt-panel and xfce4-panel, each started before the program and once
// after it, on an Xvfb display with openbox: the panel shows the white shield, a left click
// on it shows the window, a right click opens the menu, whose last item "Quit" ends the
// program with 0 and takes the icon away. The window is found and clicked as a person
// would: by the pixels on the screen and the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "desktop/tray_hosts/panels.h"
#include "desktop/tray_hosts/shield.h"
#include "platform/os/program_search.h"
#include "support/bus_client.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/host.h"
#include "support/program_runner.h"

namespace halvoren::tray_hosts {
namespace {

using namespace std::chrono_literals;
using test_support::DesktopSession;
using test_support::eventually;
using test_support::in_ci;
using test_support::RunningProgram;
using test_support::which;

// Under the sanitizers the program and its web view take a few seconds to come up.
constexpr auto start_bound = 90s;
constexpr auto panel_bound = 30s;
constexpr auto exit_bound = 30s;
constexpr int panel_strip = 48;  // the bottom of the screen, where the panels sit

enum class Order { PanelFirst, ProgramFirst };

struct Case {
    PanelKind panel;
    Order order;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.panel == PanelKind::Lxqt ? "Lxqt" : "Xfce") +
           (info.param.order == Order::PanelFirst ? "StartedBeforeTheProgram"
                                                  : "StartedAfterTheProgram");
}

class TrayHost : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case c = GetParam();
        for (const auto& [binary, package] : {std::pair{panel_name(c.panel), panel_name(c.panel)},
                                              {"openbox", "openbox"},
                                              {"xdotool", "xdotool"}}) {
            if (!which(binary)) {
                if (in_ci()) {
                    FAIL() << binary << " is missing: scripts/setup installs " << package;
                }
                GTEST_SKIP() << binary << " is not installed (scripts/setup installs " << package
                             << "); this test runs in CI";
            }
        }
        auto session = DesktopSession::start(test_support::TrayArea::NoWatcher);
        ASSERT_TRUE(session.has_value()) << session.error();
        desktop_ = std::move(*session);
        bus_ = std::make_unique<test_support::BusClient>(desktop_->bus_address());

        auto wm = RunningProgram::start({*which("openbox"), {}, desktop_->environment()});
        ASSERT_TRUE(wm.has_value()) << wm.error();
        window_manager_ = std::move(*wm);
        ASSERT_TRUE(eventually([&] { return desktop_->has_window_manager(); }, 20s))
            << window_manager_->standard_error();
    }

    void start_panel() {
        auto panel = Panel::start(GetParam().panel, *desktop_);
        ASSERT_TRUE(panel.has_value()) << panel.error();
        panel_ = std::move(*panel);
        // The panel is up once its watcher says a host draws the items.
        const bool up = test_support::run_until(
            [&] {
                auto host = bus_->property(
                    "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered");
                return host && g_variant_get_boolean(host->get());
            },
            panel_bound);
        ASSERT_TRUE(up) << panel_name(GetParam().panel) << " has no notification area:\n"
                        << panel_->process().standard_error();
    }

    void start_program() {
        auto program =
            RunningProgram::start({std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren",
                                   {},
                                   desktop_->environment()});
        ASSERT_TRUE(program.has_value()) << program.error();
        program_ = std::move(*program);
        item_ = "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
    }

    // Off the icon: a pointer over it has the panel draw a highlight behind it.
    void park_pointer() { xdotool({"mousemove", "800", "300"}); }

    std::optional<Spot> shield_in_panel() {
        const auto screen = desktop_->screen_size();
        return find_shield(
            desktop_->capture(0, screen.height - panel_strip, screen.width, panel_strip));
    }

    std::optional<Spot> shield_appears() {
        park_pointer();
        std::optional<Spot> spot;
        eventually([&] { return (spot = shield_in_panel()).has_value(); }, start_bound);
        return spot;
    }

    bool window_visible() { return !desktop_->windows_named("Halvoren", true).empty(); }

    void xdotool(std::vector<std::string> args) {
        auto run =
            RunningProgram::start({*which("xdotool"), std::move(args), desktop_->environment()});
        ASSERT_TRUE(run.has_value()) << run.error();
        const auto status = (*run)->wait_for_exit(exit_bound);
        ASSERT_TRUE(status.has_value() && status->code == 0) << (*run)->standard_error();
    }

    void click(const Spot& spot, int button) {
        xdotool({"mousemove", std::to_string(spot.x), std::to_string(spot.y), "click",
                 std::to_string(button)});
    }

    // Hidden the way a person hides it with the pointer: minimized by the window manager.
    void minimize_window() {
        const auto windows = desktop_->windows_named("Halvoren", true);
        ASSERT_EQ(windows.size(), 1u);
        xdotool({"windowminimize", "--sync", std::to_string(windows.front())});
        ASSERT_TRUE(eventually([&] { return !window_visible(); }, 10s));
    }

    // The menu opens over the panel: a window of the host's that was not there before.
    std::size_t popups() {
        std::size_t count = 0;
        for (const auto window : desktop_->windows_named("", true)) {
            const auto size = desktop_->size(window);
            count += size && size->width >= 80 && size->height >= 60 && size->width < 600 &&
                             size->height < 600
                         ? 1
                         : 0;
        }
        return count;
    }

    void left_click_shows_the_window_then_quit_from_the_menu(const Spot& spot) {
        click(spot, 1);
        EXPECT_TRUE(eventually([&] { return window_visible(); }, 10s))
            << "a left click on the shield did not show the window";

        const std::size_t before = popups();
        click(spot, 3);
        EXPECT_TRUE(eventually([&] { return popups() > before; }, 10s))
            << "a right click on the shield opened no menu";
        // The last of the six entries is "Quit"; both hosts' menus go there with Up.
        xdotool({"key", "Up"});
        std::this_thread::sleep_for(300ms);
        xdotool({"key", "Return"});

        const auto status = program_->wait_for_exit(exit_bound);
        ASSERT_TRUE(status.has_value()) << "Quit from the host's menu did not end the program";
        EXPECT_EQ(status->code, 0) << program_->standard_error();
        park_pointer();
        EXPECT_TRUE(eventually([&] { return !shield_in_panel().has_value(); }, 10s))
            << "the icon stayed in the panel";
        EXPECT_FALSE(bus_->has_owner(item_));
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<test_support::BusClient> bus_;
    std::unique_ptr<RunningProgram> window_manager_;
    std::unique_ptr<Panel> panel_;
    std::unique_ptr<RunningProgram> program_;
    std::string item_;
};

TEST_P(TrayHost, ShowsTheShieldWhoseClicksOpenTheWindowAndTheMenu) {
    if (GetParam().order == Order::PanelFirst) {
        start_panel();
        park_pointer();
        EXPECT_FALSE(shield_in_panel().has_value()) << "a shield before the program ran";
        start_program();
        const auto spot = shield_appears();
        ASSERT_TRUE(spot.has_value()) << "no white shield in the panel\n"
                                      << program_->standard_error();
        // A host draws the icon, so the window waits for it.
        EXPECT_FALSE(window_visible());
        left_click_shows_the_window_then_quit_from_the_menu(*spot);
    } else {
        start_program();
        // Nothing could show the icon at start, so the window shows itself.
        ASSERT_TRUE(eventually([&] { return window_visible(); }, start_bound))
            << program_->standard_error();
        start_panel();
        const auto spot = shield_appears();
        ASSERT_TRUE(spot.has_value()) << "no white shield in the panel\n"
                                      << program_->standard_error();
        minimize_window();
        left_click_shows_the_window_then_quit_from_the_menu(*spot);
    }
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayHost,
                         ::testing::Values(Case{PanelKind::Lxqt, Order::PanelFirst},
                                           Case{PanelKind::Lxqt, Order::ProgramFirst},
                                           Case{PanelKind::Xfce, Order::PanelFirst},
                                           Case{PanelKind::Xfce, Order::ProgramFirst}),
                         case_name);

}  // namespace
}  // namespace halvoren::tray_hosts
