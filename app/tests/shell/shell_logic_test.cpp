// The handlers and the window and tray commands, against a recording application handle:
// what they ask of the shell, and the texts they make of its failures.
#include <gtest/gtest.h>

#include "shell/tray.h"
#include "shell/window_commands.h"
#include "support/recording_app.h"

namespace halvoren::test_support {
namespace {

using webshell::ButtonState;
using webshell::MouseButton;
using webshell::TrayEvent;
using Calls = std::vector<std::string>;

// Focus is requested only after a successful show. The first failure is returned with a prefix
// naming the step, and the "main" window is looked up exactly once in every row.
TEST(ShowWindow, ShowsThenFocusesAndStopsAtTheFirstFailure) {
    struct Case {
        webshell::Status show, focus;
        Calls calls;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{}, {}, {"show", "focus"}, std::nullopt},
        {std::unexpected("no display"), {}, {"show"}, "Failed to show window: no display"},
        {{}, std::unexpected("refused"), {"show", "focus"}, "Failed to focus window: refused"},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        app.window->show_result = c.show;
        app.window->focus_result = c.focus;
        const auto result = shell::show_window(app);
        EXPECT_EQ(app.window->calls, c.calls);
        EXPECT_EQ(app.window_lookups, Calls{"main"});
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
}

TEST(HideWindow, HidesOrReportsTheShellsError) {
    RecordingApp app;
    EXPECT_TRUE(shell::hide_window(app).has_value());
    EXPECT_EQ(app.window->calls, Calls{"hide"});

    app.window->hide_result = std::unexpected("window is gone");
    EXPECT_EQ(shell::hide_window(app).error(), "Failed to hide window: window is gone");
}

TEST(WindowCommands, AMissingWindowOrTrayIsNoError) {
    RecordingApp app;
    // With the window removed, lookups come back empty and the commands report success. The tray
    // update also succeeds, since no tray is registered.
    app.window.reset();
    EXPECT_TRUE(shell::show_window(app).has_value());
    EXPECT_TRUE(shell::hide_window(app).has_value());
    EXPECT_TRUE(shell::update_tray_status(app, false).has_value());
    EXPECT_TRUE(shell::update_tray_status(app, true).has_value());
}

TEST(UpdateTrayStatus, SetsTheTooltipOfTrayMainOrReportsTheShellsError) {
    RecordingApp app;
    // The status given to the tray is what setting its tooltip returns. A raw pointer is kept
    // before ownership moves into the app, so the recorded tooltips can be read afterwards.
    auto tray = std::make_unique<RecordingTray>(app, webshell::Status{});
    auto* recorded = tray.get();
    app.trays.push_back(std::move(tray));
    EXPECT_TRUE(shell::update_tray_status(app, false).has_value());
    EXPECT_TRUE(shell::update_tray_status(app, true).has_value());
    EXPECT_EQ(recorded->tooltips, (Calls{"Halvoren \u2014 At Risk", "Halvoren \u2014 Protected"}));
    EXPECT_EQ(recorded->tooltips[0].size(), 20u);
    EXPECT_EQ(recorded->tooltips[1].size(), 22u);

    RecordingApp failing;
    failing.trays.push_back(
        std::make_unique<RecordingTray>(failing, std::unexpected("bus closed")));
    EXPECT_EQ(shell::update_tray_status(failing, true).error(),
              "Failed to update tray tooltip: bus closed");
}

TEST(ShowMainWindow, AsksForTheFocusEvenWhenShowingFailsAndReportsNothing) {
    RecordingApp app;
    app.window->show_result = std::unexpected("no");
    app.window->focus_result = std::unexpected("no");
    // Unlike show_window, this returns nothing and still requests focus after show fails.
    shell::show_main_window(app);
    EXPECT_EQ(app.window->calls, (Calls{"show", "focus"}));

    RecordingApp without_window;
    without_window.window.reset();
    shell::show_main_window(without_window);  // nothing to show, nothing to report
    EXPECT_EQ(without_window.window_lookups, Calls{"main"});
}

TEST(TrayIconClicked, OnlyTheLeftButtonReleasedShowsTheWindow) {
    struct Case {
        TrayEvent::Kind kind;
        MouseButton button;
        ButtonState state;
        bool shows;
    };
    // Only a Click with the left button in the Up state opens the window. A press, other buttons,
    // a double-click and the enter, move and leave events do nothing.
    const Case cases[] = {
        {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, true},
        {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down, false},
        {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up, false},
        {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, false},
        {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
        {TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, false},
        {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up, false},
        {TrayEvent::Kind::Leave, MouseButton::Left, ButtonState::Up, false},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        // The tray is bound to app, and the handler is given only the tray, so it reaches the
        // window through the tray's app.
        RecordingTray tray(app, {});
        TrayEvent event;
        event.kind = c.kind;
        event.id = "main";
        event.button = c.button;
        event.state = c.state;
        shell::tray_icon_clicked(tray, event);
        // The enums are printed as integers so that a failing row can be identified.
        EXPECT_EQ(app.window->calls, (c.shows ? Calls{"show", "focus"} : Calls{}))
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " "
            << static_cast<int>(c.state);
    }
}

TEST(TrayMenuSelected, OpenShowsQuitExitsWithZeroAndEverythingElseDoesNothing) {
    struct Case {
        const char* id;
        Calls calls;
        std::optional<int> exit_code;
    };
    // "open" shows and focuses the window, and "quit" exits with code 0 without touching the
    // window. Other ids, including case variants and the empty id, leave both the window and the
    // exit code untouched.
    const Case cases[] = {
        {"open", {"show", "focus"}, std::nullopt},
        {"quit", {}, 0},
        {"vpn", {}, std::nullopt},
        {"protect", {}, std::nullopt},
        // Ids are compared byte for byte.
        {"Open", {}, std::nullopt},
        {"QUIT", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        shell::tray_menu_selected(app, {c.id});
        EXPECT_EQ(app.window->calls, c.calls) << c.id;
        EXPECT_EQ(app.exit_code, c.exit_code) << c.id;
    }
}

}  // namespace
}  // namespace halvoren::test_support
