// Real notification-area hosts from Debian, each as a desktop runs it: one panel along the
// bottom of the screen, dark, holding the notification area alone, with its configuration
// in the desktop's private home.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/program_runner.h"

namespace halvoren::tray_hosts {

enum class PanelKind { Lxqt, Xfce };

std::string panel_name(PanelKind kind);
// The panel's program on PATH; nothing when it is not installed.
std::optional<std::string> panel_binary(PanelKind kind);

class Panel {
  public:
    // Writes the configuration and starts the panel (with the settings daemon it reads its
    // configuration from, for xfce4-panel).
    static std::expected<std::unique_ptr<Panel>, std::string> start(
        PanelKind kind, const test_support::DesktopSession& desktop);

    test_support::RunningProgram& process() { return *processes_.back(); }

  private:
    std::vector<std::unique_ptr<test_support::RunningProgram>> processes_;
};

}  // namespace halvoren::tray_hosts
