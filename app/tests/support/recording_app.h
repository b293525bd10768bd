// An application handle for tests of the shell's logic: a window that records what was
// asked of it and fails where told, and trays made by the real SniTray on the test's bus.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webshell/app_handle.h"
#include "platform/webshell/sni_tray_linux.h"

namespace halvoren::test_support {

namespace webshell = platform::webshell;

// Stands in for the window "main": show, hide and set_focus each append their name to calls and
// return the matching preset result, so a test can check both the order of calls and the handling
// of failures.
class RecordingWindow : public webshell::Window {
  public:
    std::vector<std::string> calls;
    webshell::Status show_result;
    webshell::Status hide_result;
    webshell::Status focus_result;

    std::string_view label() const override { return "main"; }
    webshell::Status show() override { return record("show", show_result); }
    webshell::Status hide() override { return record("hide", hide_result); }
    webshell::Status set_focus() override { return record("focus", focus_result); }

  private:
    webshell::Status record(const char* call, const webshell::Status& result) {
        calls.emplace_back(call);
        return result;
    }
};

// Records each tooltip it is given and always returns the result fixed at construction; the app it
// refers to must outlive it.
class RecordingTray : public webshell::TrayIcon {
  public:
    RecordingTray(webshell::AppHandle& app, webshell::Status result)
        : app_(app), result_(std::move(result)) {}
    std::vector<std::string> tooltips;

    std::string_view id() const override { return "main"; }
    webshell::AppHandle& app() override { return app_; }
    webshell::Status set_tooltip(std::string_view tooltip) override {
        tooltips.emplace_back(tooltip);
        return result_;
    }

  private:
    webshell::AppHandle& app_;
    webshell::Status result_;
};

class RecordingApp : public webshell::AppHandle {
  public:
    // Null: no window `main` (any more).
    std::unique_ptr<RecordingWindow> window = std::make_unique<RecordingWindow>();
    std::vector<std::unique_ptr<webshell::TrayIcon>> trays;
    std::vector<std::string> window_lookups;
    std::optional<int> exit_code;

    // Records every label asked for, unknown ones too; only "main" finds the window, and after
    // window is reset the lookup gives null.
    webshell::Window* get_window(std::string_view label) override {
        window_lookups.emplace_back(label);
        return label == "main" ? window.get() : nullptr;
    }
    webshell::TrayIcon* tray_by_id(std::string_view id) override {
        for (auto& tray : trays) {
            if (tray->id() == id) {
                return tray.get();
            }
        }
        return nullptr;
    }
    // Builds a real SniTray rather than a recording one and passes its error through unchanged;
    // only trays that were created are kept.
    webshell::Status create_tray(webshell::TrayDescription description) override {
        auto tray = webshell::SniTray::create(*this, std::move(description));
        if (!tray) {
            return std::unexpected(tray.error());
        }
        trays.push_back(std::move(*tray));
        return {};
    }
    // Only stores the code, so the test keeps running and can check it.
    void exit(int code) override { exit_code = code; }

    // Assumes the first tray came from create_tray: at throws when there is none, and the cast
    // throws std::bad_cast for another kind.
    webshell::SniTray& sni_tray() { return dynamic_cast<webshell::SniTray&>(*trays.at(0)); }
};

}  // namespace halvoren::test_support
