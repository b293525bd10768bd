/*
 * Runs the built program end to end on a private desktop session and checks what a user would see.
 * Each test starts the binary with the session's environment and waits for its standard output to
 * report that the page loaded. It then drives the program over the session bus, using gdbus calls
 * to its tray item and menu, and inspects its X windows. SetUp skips the test unless the build has
 * automation, because only those builds print the line the tests wait for. SetUp also stops the
 * test if the desktop session cannot start, so every test body can rely on desktop being set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "build_config.h"
#include "support/desktop_session.h"
#include "support/program_runner.h"

namespace halvoren::test_support {
namespace {

using namespace std::chrono_literals;

// Under the sanitizers the program and its web view take a few seconds to come up.
constexpr auto start_bound = 90s;
// Used both for the program's own exit and for each gdbus run to finish.
constexpr auto exit_bound = 30s;
// await_page waits until the program's standard output contains this text.
constexpr std::string_view page_loaded = "page loaded: halvoren://localhost/index.html";

// The binary sits under the build folder as app/halvoren.
std::filesystem::path program_path() {
    return std::filesystem::path(HALVOREN_BINARY_DIR) / "app" / "halvoren";
}

class ProgramOnDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!build_config::automation) {
            GTEST_SKIP() << "only builds with automation tell when their page has loaded";
        }
        // A fatal failure here keeps gtest from running the test body, so the tests never see a
        // null desktop.
        auto session = DesktopSession::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        desktop = std::move(*session);
    }

    std::unique_ptr<RunningProgram> start_program(
        std::vector<std::pair<std::string, std::optional<std::string>>> changes = {}) {
        // No arguments; the environment starts as a copy of the session's.
        ProgramOptions options{program_path(), {}, desktop->environment()};
        // A test's changes go after the session's own entries, so they come later than any entry
        // of the same name; a nullopt value is how WithoutADisplayItEndsWith101 passes DISPLAY.
        options.environment.insert(options.environment.end(), changes.begin(), changes.end());
        auto program = RunningProgram::start(std::move(options));
        // EXPECT rather than ASSERT because this helper returns a value; on failure it returns
        // nullptr, and each caller stops on its ASSERT_NE.
        EXPECT_TRUE(program.has_value()) << program.error();
        return program ? std::move(*program) : nullptr;
    }

    // Waits until the hidden window's page has loaded.
    void await_page(RunningProgram& program) {
        // On a timeout both output streams are printed, since the reason the page never loaded is
        // usually in them.
        ASSERT_TRUE(program.wait_for_output(page_loaded, start_bound))
            << "stdout: " << program.standard_output() << "\nstderr: " << program.standard_error();
    }

    // Shows the window the way the user does: a left click on the tray icon, which the
    // desktop hands to the icon as Activate over the bus; window is the one shown.
    void show_through_tray(RunningProgram& program, unsigned long& window) {
        // The tray item's bus name is built from the program's pid, so pid 4242 gives
        // org.kde.StatusNotifierItem-4242-1.
        const std::string item =
            "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
        // Activate takes the click's x and y; the program gets 20, 20.
        auto gdbus = RunningProgram::start(
            {"/usr/bin/gdbus",
             {"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
              "--method", "org.kde.StatusNotifierItem.Activate", "20", "20"},
             desktop->environment()});
        ASSERT_TRUE(gdbus.has_value()) << gdbus.error();
        // The call must finish within exit_bound and exit with 0, otherwise the bus call failed
        // and gdbus's stderr is shown.
        const auto status = (*gdbus)->wait_for_exit(exit_bound);
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(status->code, 0) << (*gdbus)->standard_error();
        // Polls every 50 ms for up to 10 s, about 200 checks, because the window appears some time
        // after the call returns.
        for (auto waited = 0ms; waited < 10s; waited += 50ms) {
            const auto shown = desktop->windows_named("Halvoren", true);
            if (!shown.empty()) {
                // Exactly one visible Halvoren window is allowed; it is passed back through the
                // out-parameter.
                ASSERT_EQ(shown.size(), 1u);
                window = shown.front();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        // FAIL only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
        // test.
        FAIL() << "the window did not show";
    }

    // Runs gdbus on this desktop's bus; its standard output.
    std::string gdbus(std::vector<std::string> args) {
        auto run =
            RunningProgram::start({"/usr/bin/gdbus", std::move(args), desktop->environment()});
        EXPECT_TRUE(run.has_value()) << run.error();
        // If gdbus could not start, an empty string comes back; the caller's later search in it
        // then fails with the already recorded error.
        if (!run) {
            return {};
        }
        const auto status = (*run)->wait_for_exit(exit_bound);
        // A nonzero exit is a nonfatal failure; the output is still returned so the caller can
        // report it.
        EXPECT_TRUE(status.has_value() && status->code == 0) << (*run)->standard_error();
        return (*run)->standard_output();
    }

    std::unique_ptr<DesktopSession> desktop;
};

TEST_F(ProgramOnDesktop, StartsHiddenWithItsPageLoaded) {
    auto program = start_program();
    ASSERT_NE(program, nullptr);
    await_page(*program);
    // After the page has loaded, no Halvoren window may be shown.
    EXPECT_TRUE(desktop->windows_named("Halvoren", true).empty());
    // Nothing ends on its own.
    EXPECT_FALSE(program->wait_for_exit(1s).has_value());
}

TEST_F(ProgramOnDesktop, ClosingTheWindowEndsTheProgramWithZero) {
    auto program = start_program();
    ASSERT_NE(program, nullptr);
    await_page(*program);
    unsigned long window = 0;
    ASSERT_NO_FATAL_FAILURE(show_through_tray(*program, window));
    // The close request goes to the shown window; the program must then end by itself with code 0.
    ASSERT_TRUE(desktop->request_close(window).has_value());
    const auto status = program->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "still running after the close request";
    EXPECT_EQ(status->code, 0) << program->standard_error();
}

TEST_F(ProgramOnDesktop, QuitInTheTrayMenuEndsTheProgramWithZero) {
    auto program = start_program();
    ASSERT_NE(program, nullptr);
    await_page(*program);
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program->pid()) + "-1";
    // GetLayout from the root entry 0, depth -1 for the whole tree and an empty property list, so
    // every entry comes with all its properties.
    const std::string layout =
        gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
               "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    // The entry reads "(6, {'label': <'Quit'>, ..."; its number is what the menu sends.
    const std::size_t label = layout.find("<'Quit'>");
    ASSERT_NE(label, std::string::npos) << layout;
    // The nearest '(' before the label opens the Quit entry; the id runs from after it up to the
    // next comma, so "(6, {'label'" gives "6".
    const std::size_t open = layout.rfind('(', label);
    const std::string id = layout.substr(open + 1, layout.find(',', open) - open - 1);
    // Event arguments: entry id, event name, an int32 0 as data, and a timestamp of 0.
    gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
           "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"});
    const auto status = program->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    EXPECT_EQ(status->code, 0) << program->standard_error();
}

TEST_F(ProgramOnDesktop, TheShownWindowHasItsSizeLimitsAndIcon) {
    auto program = start_program();
    ASSERT_NE(program, nullptr);
    await_page(*program);
    unsigned long window = 0;
    ASSERT_NO_FATAL_FAILURE(show_through_tray(*program, window));

    // _NET_WM_ICON lists every size: width, height, then one ARGB value a pixel.
    const auto icon = desktop->icon(window);
    std::vector<unsigned long> sizes;
    // Each image takes 2 + width × height entries; a 16 px image takes 258, so the next starts 258
    // entries later.
    for (std::size_t at = 0; at + 2 <= icon.size();) {
        const unsigned long width = icon[at];
        const unsigned long height = icon[at + 1];
        ASSERT_EQ(width, height) << "at " << at;
        // Checked before any pixel is read, so a short array fails here instead of reading past
        // its end.
        ASSERT_LE(at + 2 + width * height, icon.size()) << "a cut-off image at " << at;
        const auto* pixels = &icon[at + 2];
        // Shifting the ARGB value right by 24 leaves the alpha; index 0 is the top-left corner.
        EXPECT_EQ(pixels[0] >> 24, 0u) << width << ": the corner pixels are transparent";
        // Middle pixel: for width 16 the index is 8 × 16 + 8 = 136.
        EXPECT_EQ(pixels[(height / 2) * width + width / 2] >> 24, 0xffu)
            << width << ": the middle is opaque";
        sizes.push_back(width);
        at += 2 + width * height;
    }
    // Sorting makes the order of the images in the property irrelevant; the comparison still
    // demands each of the seven sizes exactly once.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48, 64, 128, 256}));

    // The window first appears at 960 × 640.
    const auto initial = desktop->size(window);
    ASSERT_TRUE(initial.has_value());
    EXPECT_EQ(initial->width, 960);
    EXPECT_EQ(initial->height, 640);

    struct Case {
        int width, height, expected_width, expected_height;
    };
    // Requested size, then expected size. Taken together the cases amount to a minimum of 800 ×
    // 560, with each side raised on its own: 799 × 900 becomes 800 × 900, 820 × 559 becomes 820 ×
    // 560, and 1500 × 1100 is kept.
    for (const Case c : {Case{300, 200, 800, 560}, Case{799, 900, 800, 900},
                         Case{1500, 1100, 1500, 1100}, Case{820, 559, 820, 560}}) {
        ASSERT_TRUE(desktop->resize(window, c.width, c.height).has_value());
        std::optional<WindowSize> size;
        // Polls for up to 5 s until the expected size shows up; if it never does, the last size
        // read is what the checks below report.
        for (auto waited = 0ms; waited < 5s; waited += 50ms) {
            std::this_thread::sleep_for(50ms);
            size = desktop->size(window);
            if (size && size->width == c.expected_width && size->height == c.expected_height) {
                break;
            }
        }
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(size->height, c.expected_height) << c.width << "x" << c.height;
    }
}

TEST_F(ProgramOnDesktop, WithoutADisplayItEndsWith101) {
    // The program is started without DISPLAY.
    auto program = start_program({{"DISPLAY", std::nullopt}});
    ASSERT_NE(program, nullptr);
    const auto status = program->wait_for_exit(exit_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 101);
    EXPECT_TRUE(program->standard_error().starts_with("error while running Halvoren application: "))
        << program->standard_error();
}

TEST_F(ProgramOnDesktop, WhenTheTrayCannotBeBuiltItEndsWith101) {
    // No session bus to put the tray icon on: the start-up hook fails.
    const std::filesystem::path nowhere = desktop->home() / "no-bus";
    auto program = start_program({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.string()}});
    ASSERT_NE(program, nullptr);
    // start_bound, because the failure only comes once start-up has got as far as the hook.
    const auto status = program->wait_for_exit(start_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 101);
    EXPECT_NE(program->standard_error().find(
                  "Failed to setup app: error encountered during setup hook: "),
              std::string::npos)
        << program->standard_error();
}

// Two starts both load their page, neither shows a window, and neither has exited;
// wait_for_exit(0ms) only checks the present state.
TEST_F(ProgramOnDesktop, ASecondStartIsASecondInstance) {
    auto first = start_program();
    auto second = start_program();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    await_page(*first);
    await_page(*second);
    EXPECT_TRUE(desktop->windows_named("Halvoren", true).empty());
    EXPECT_FALSE(first->wait_for_exit(0ms).has_value());
    EXPECT_FALSE(second->wait_for_exit(0ms).has_value());
}

}  // namespace
}  // namespace halvoren::test_support
