/*
 * Starts a real notification-area panel inside a test desktop session for the tray-host tests.
 * Panel::start looks the panel program up on PATH, writes its configuration into the session's
 * home and adds XDG_CURRENT_DESKTOP to the session's environment. For xfce4-panel it first starts
 * xfconfd and waits for it to own org.xfce.Xfconf on the session bus before starting the panel.
 * Each started process is kept in processes_ in start order, so the panel itself comes last, and
 * that last entry is what process() returns. A missing program, a failed start or a daemon that
 * never comes up is returned as an error string.
 */
#include "desktop/tray_hosts/panels.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/program_search.h"
#include "support/bus_client.h"

namespace halvoren::tray_hosts {

namespace fs = std::filesystem;

namespace {

// Dark, so that the white shield stands out as it does on a usual panel theme.
void write_lxqt_config(const fs::path& home) {
    // The folders must exist first; the temporary ofstream writes and closes the file at the end
    // of the statement.
    fs::create_directories(home / ".config/lxqt");
    // One bottom panel with only the tray plugin, of the statusnotifier type, 32 px high with 22
    // px icons.
    std::ofstream(home / ".config/lxqt/panel.conf") << "[General]\n"
                                                       "__userfile__=true\n\n"
                                                       "[panel1]\n"
                                                       "plugins=tray\n"
                                                       "position=Bottom\n"
                                                       "panelSize=32\n"
                                                       "iconSize=22\n"
                                                       "background-color=#1a1a33\n"
                                                       "opacity=100\n\n"
                                                       "[tray]\n"
                                                       "type=statusnotifier\n";
}

void write_xfce_config(const fs::path& home) {
    const fs::path folder = home / ".config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(folder);
    // xfconfd reads the panel's settings from this channel file. The background colour 0.1, 0.1,
    // 0.2 works out to 26, 26, 51 of 255, which is #1a1a33, the same colour as the LXQt panel.
    std::ofstream(folder / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="0.1"/>
        <value type="double" value="0.1"/>
        <value type="double" value="0.2"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
}

// xfconfd lives in the multiarch library folder, which differs between machines.
std::optional<std::string> xfconfd() {
    // For each base folder, the subfolders (such as a multiarch folder) are tried first, then the
    // base itself; directory order is not fixed, so the first executable match wins.
    for (const fs::path lib : {"/usr/lib", "/usr/libexec"}) {
        // With the error_code overload a missing folder ends the loop instead of throwing.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(lib, error)) {
            const fs::path candidate = entry.path() / "xfce4/xfconf/xfconfd";
            // X_OK: the file must exist and be executable by this process.
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
        const fs::path direct = lib / "xfce4/xfconf/xfconfd";
        if (::access(direct.c_str(), X_OK) == 0) {
            return direct.string();
        }
    }
    return std::nullopt;
}

}  // namespace

std::string panel_name(PanelKind kind) {
    // Any kind other than Lxqt means xfce4-panel.
    return kind == PanelKind::Lxqt ? "lxqt-panel" : "xfce4-panel";
}

std::optional<std::string> panel_binary(PanelKind kind) {
    // An unset PATH is passed on as an empty string.
    const char* path = std::getenv("PATH");
    return platform::os::find_program(panel_name(kind),
                                      platform::os::absolute_path_folders(path ? path : ""));
}

std::expected<std::unique_ptr<Panel>, std::string> Panel::start(
    PanelKind kind, const test_support::DesktopSession& desktop) {
    auto binary = panel_binary(kind);
    if (!binary) {
        return std::unexpected(panel_name(kind) + " is not installed");
    }
    auto environment = desktop.environment();
    std::unique_ptr<Panel> panel(new Panel());
    if (kind == PanelKind::Lxqt) {
        write_lxqt_config(desktop.home());
        environment.emplace_back("XDG_CURRENT_DESKTOP", "LXQt");
    } else {
        write_xfce_config(desktop.home());
        environment.emplace_back("XDG_CURRENT_DESKTOP", "XFCE");
        // The test's bus starts no service on demand: the settings daemon is started here.
        auto daemon_binary = xfconfd();
        if (!daemon_binary) {
            return std::unexpected("xfconfd (package xfconf) is not installed");
        }
        // The daemon gets the same environment as the panel, including XDG_CURRENT_DESKTOP.
        auto daemon = test_support::RunningProgram::start({*daemon_binary, {}, environment});
        if (!daemon) {
            return std::unexpected(daemon.error());
        }
        // Stored before the wait so its stderr can be quoted if it never takes its bus name.
        panel->processes_.push_back(std::move(*daemon));
        test_support::BusClient bus(desktop.bus_address());
        // Polls for up to 20 s for the daemon's well-known name on the session bus.
        if (!test_support::run_until([&] { return bus.has_owner("org.xfce.Xfconf"); },
                                     std::chrono::seconds(20))) {
            return std::unexpected("xfconfd did not come up: " +
                                   panel->processes_.back()->standard_error());
        }
    }
    // Started last, so process() refers to the panel rather than the daemon.
    auto process = test_support::RunningProgram::start({*binary, {}, environment});
    if (!process) {
        return std::unexpected(process.error());
    }
    panel->processes_.push_back(std::move(*process));
    return panel;
}

}  // namespace halvoren::tray_hosts
