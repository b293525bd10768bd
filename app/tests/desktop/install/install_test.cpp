// The install as a Linux desktop takes it: the program and its tunnel tool in a folder of
// their own with only a link on PATH, files that the desktop's own validators accept, and
// the installed program finding its tray icon's theme folder through that link.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/os/program_search.h"
#include "platform/webshell/sni_icon_linux.h"
#include "shell/icons.h"
#include "support/bus_client.h"
#include "support/desktop_session.h"
#include "support/host.h"
#include "support/program_runner.h"

namespace halvoren::install_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::in_ci;
using test_support::RunningProgram;
using test_support::which;

constexpr auto run_bound = 120s;

struct Ran {
    int code = -1;
    std::string output;
};

Ran run(const std::string& binary, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
    auto program = RunningProgram::start({binary, std::move(args), std::move(environment)});
    if (!program) {
        return {-1, program.error()};
    }
    const auto status = (*program)->wait_for_exit(run_bound);
    return {status && status->code ? *status->code : -1,
            (*program)->standard_output() + (*program)->standard_error()};
}

// The PNG's pixels as ARGB32 in network order, as the tray's pixmaps carry them; empty when
// it cannot be read.
std::vector<std::uint8_t> argb_of_png(const fs::path& file, int& width, int& height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        return {};
    }
    png.format = PNG_FORMAT_ARGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        return {};
    }
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    return pixels;
}

// A host that looks the tray icon up by name and draws it at a size the tray offers as a
// pixmap finds it drawn for that size, pixel for pixel the pixmap: nothing is scaled up.
void expect_theme_holds_every_pixmap(const fs::path& theme) {
    const auto pixmaps = platform::webshell::sni::render_pixmaps(
        icons::tray_image(), platform::webshell::sni::pixmap_sizes);
    ASSERT_FALSE(pixmaps.empty());
    for (const auto& pixmap : pixmaps) {
        const std::string size = std::to_string(pixmap.width) + "x" + std::to_string(pixmap.height);
        const fs::path file = theme / "hicolor" / size / "status" / "com.halvoren.app-tray.png";
        int width = 0;
        int height = 0;
        const auto argb = argb_of_png(file, width, height);
        ASSERT_FALSE(argb.empty()) << file;
        EXPECT_EQ(width, pixmap.width) << file;
        EXPECT_EQ(height, pixmap.height) << file;
        EXPECT_EQ(argb, pixmap.argb) << file;
    }
}

TEST(TrayIconTheme, TheBuildFolderHoldsTheTrayImageAtEveryPixmapSize) {
    expect_theme_holds_every_pixmap(fs::path(HALVOREN_BINARY_DIR) / "app" / "icons");
}

std::string desktop_entry_value(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "halvoren-install-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            failure_ = "mkdtemp failed";
            return;
        }
        // Staged as a packager does: some files (the polkit action) go to the system's own
        // folders whatever the prefix, and must not reach this machine's.
        root_ = new fs::path(pattern);
        prefix_ = new fs::path(*root_ / "usr/local");
        const Ran installed = run(HALVOREN_CMAKE_COMMAND,
                                  {"--install", HALVOREN_BINARY_DIR, "--prefix", "/usr/local"},
                                  {{"DESTDIR", pattern}});
        if (installed.code != 0) {
            failure_ = "cmake --install failed:\n" + installed.output;
        }
    }
    static void TearDownTestSuite() {
        if (root_ != nullptr) {
            std::error_code ignored;
            fs::remove_all(*root_, ignored);
            delete root_;
            root_ = nullptr;
            delete prefix_;
            prefix_ = nullptr;
        }
    }
    void SetUp() override { ASSERT_TRUE(failure_.empty()) << failure_; }

    static fs::path at(const std::string& relative) { return *prefix_ / relative; }
    static fs::path program_folder() {
        return at(std::string(HALVOREN_INSTALL_LIBDIR) + "/halvoren");
    }
    static fs::path share(const std::string& relative) {
        return at(std::string(HALVOREN_INSTALL_DATADIR) + "/" + relative);
    }

    // Skipped where the validator is not installed, except in CI.
    static std::optional<std::string> validator(const std::string& name,
                                                const std::string& package) {
        auto found = which(name);
        if (!found && in_ci()) {
            ADD_FAILURE() << name << " is missing: scripts/setup installs " << package;
        }
        return found;
    }

    static inline fs::path* root_ = nullptr;    // DESTDIR
    static inline fs::path* prefix_ = nullptr;  // /usr/local within it
    static inline std::string failure_;
};

TEST_F(InstalledTree, KeepsTheProgramAndItsToolOffPathWithOnlyALinkInBin) {
    const fs::path bin = at(HALVOREN_INSTALL_BINDIR);
    std::set<std::string> in_bin;
    for (const auto& entry : fs::directory_iterator(bin)) {
        in_bin.insert(entry.path().filename().string());
    }
    EXPECT_EQ(in_bin, std::set<std::string>{"halvoren"}) << "no wireguard.exe on PATH";
    ASSERT_TRUE(fs::is_symlink(bin / "halvoren"));
    EXPECT_TRUE(fs::read_symlink(bin / "halvoren").is_relative()) << "the tree can move";
    EXPECT_EQ(fs::canonical(bin / "halvoren"), fs::canonical(program_folder() / "halvoren"));

    for (const char* name : {"halvoren", "wireguard.exe"}) {
        const fs::path file = program_folder() / name;
        EXPECT_TRUE(fs::is_regular_file(file) && !fs::is_symlink(file)) << file;
        EXPECT_EQ(::access(file.c_str(), X_OK), 0) << file;
    }
    expect_theme_holds_every_pixmap(share("icons"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_TRUE(
            fs::is_regular_file(share("icons/hicolor/" + folder + "/apps/com.halvoren.app.png")))
            << size;
    }
}

TEST_F(InstalledTree, TheDesktopsValidatorsAcceptTheLauncherAndTheMetainfo) {
    const fs::path entry = share("applications/com.halvoren.app.desktop");
    const fs::path metainfo = share("metainfo/com.halvoren.app.metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(entry));
    ASSERT_TRUE(fs::is_regular_file(metainfo));
    EXPECT_EQ(desktop_entry_value(entry, "Exec"), "halvoren");
    EXPECT_EQ(desktop_entry_value(entry, "Icon"), "com.halvoren.app");

    if (auto tool = validator("desktop-file-validate", "desktop-file-utils")) {
        const Ran checked = run(*tool, {entry.string()});
        EXPECT_EQ(checked.code, 0) << checked.output;
        EXPECT_EQ(checked.output, "") << "not even a hint";
    }
    if (auto tool = validator("appstreamcli", "appstream")) {
        const Ran checked = run(*tool, {"validate", "--no-net", metainfo.string()});
        EXPECT_EQ(checked.code, 0) << checked.output;
    }
    if (!which("desktop-file-validate") || !which("appstreamcli")) {
        GTEST_SKIP() << "desktop-file-utils or appstream is not installed; this test runs in CI";
    }
}

// Run through its link as a user runs it: the program's folder is that of its real file, so
// its tray icon's name comes with the install's icon folder, and the window's WM_CLASS is
// the one the launcher names.
TEST_F(InstalledTree, TheLinkedProgramFindsItsIconsAndItsWindowMatchesTheLauncher) {
    auto desktop = test_support::DesktopSession::start();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    auto program = RunningProgram::start(
        {at(std::string(HALVOREN_INSTALL_BINDIR) + "/halvoren"), {}, (*desktop)->environment()});
    ASSERT_TRUE(program.has_value()) << program.error();
    const std::string item =
        "org.kde.StatusNotifierItem-" + std::to_string((*program)->pid()) + "-1";

    test_support::BusClient bus((*desktop)->bus_address());
    ASSERT_TRUE(test_support::run_until([&] { return bus.has_owner(item); }, run_bound))
        << (*program)->standard_error();
    const auto property = [&](const char* name) -> std::string {
        auto value = bus.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
        EXPECT_TRUE(value) << name << ": " << value.error();
        return value ? g_variant_get_string(value->get(), nullptr) : "";
    };
    EXPECT_EQ(property("IconName"), "com.halvoren.app-tray");
    EXPECT_EQ(property("IconThemePath"), fs::canonical(share("icons")).string());

    ASSERT_TRUE(bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0)));
    std::vector<unsigned long> windows;
    for (auto waited = 0ms; waited < 20s && windows.empty(); waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        windows = (*desktop)->windows_named("Halvoren", true);
    }
    ASSERT_EQ(windows.size(), 1u);
    const auto [instance, window_class] = (*desktop)->wm_class(windows.front());
    const std::string launcher_class =
        desktop_entry_value(share("applications/com.halvoren.app.desktop"), "StartupWMClass");
    EXPECT_EQ(window_class, launcher_class);
    EXPECT_EQ(instance, launcher_class);
}

}  // namespace
}  // namespace halvoren::install_test
