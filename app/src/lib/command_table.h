// The thirteen command names of the bridge, matched without allocation or hashing.
#pragma once

#include <optional>
#include <string_view>

namespace halvoren::lib {

enum class Command {
    Login,
    Logout,
    ScanFile,
    GetAlerts,
    ConnectVpn,
    ShowWindow,
    HideWindow,
    GetVpnKeys,
    DisconnectVpn,
    GetVpnStatus,
    GetSubscription,
    GetThreatStats,
    UpdateTrayStatus,
};

// The command a name spells in full, byte for byte; nothing for any other name. One test
// of the length, then at most three whole-name comparisons.
constexpr std::optional<Command> match_command(std::string_view name) {
    switch (name.size()) {
        case 5:
            if (name == "login")
                return Command::Login;
            break;
        case 6:
            if (name == "logout")
                return Command::Logout;
            break;
        case 9:
            if (name == "scan_file")
                return Command::ScanFile;
            break;
        case 10:
            if (name == "get_alerts")
                return Command::GetAlerts;
            break;
        case 11:
            if (name == "connect_vpn")
                return Command::ConnectVpn;
            if (name == "show_window")
                return Command::ShowWindow;
            if (name == "hide_window")
                return Command::HideWindow;
            break;
        case 12:
            if (name == "get_vpn_keys")
                return Command::GetVpnKeys;
            break;
        case 14:
            if (name == "disconnect_vpn")
                return Command::DisconnectVpn;
            if (name == "get_vpn_status")
                return Command::GetVpnStatus;
            break;
        case 16:
            if (name == "get_subscription")
                return Command::GetSubscription;
            if (name == "get_threat_stats")
                return Command::GetThreatStats;
            break;
        case 18:
            if (name == "update_tray_status")
                return Command::UpdateTrayStatus;
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace halvoren::lib
