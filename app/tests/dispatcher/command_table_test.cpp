// Which names reach a command: exact bytes only.
#include <gtest/gtest.h>

#include <string>

#include "lib/command_table.h"

using halvoren::lib::Command;
using halvoren::lib::match_command;

// Each name must map to its own Command, and a wrong mapping reports the name so the failing entry
// is clear.
TEST(CommandTable, EveryCommandMatchesItsOwnNameOnly) {
    // Listed by name length, then as declared: 5, 6, 9 and 10 bytes, then three names of 11, then
    // 12, 14, 14, 16, 16 and 18.
    const std::pair<const char*, Command> table[] = {
        {"login", Command::Login},
        {"logout", Command::Logout},
        {"scan_file", Command::ScanFile},
        {"get_alerts", Command::GetAlerts},
        {"connect_vpn", Command::ConnectVpn},
        {"show_window", Command::ShowWindow},
        {"hide_window", Command::HideWindow},
        {"get_vpn_keys", Command::GetVpnKeys},
        {"disconnect_vpn", Command::DisconnectVpn},
        {"get_vpn_status", Command::GetVpnStatus},
        {"get_subscription", Command::GetSubscription},
        {"get_threat_stats", Command::GetThreatStats},
        {"update_tray_status", Command::UpdateTrayStatus},
    };
    for (const auto& [name, command] : table) {
        EXPECT_EQ(match_command(name), command) << name;
    }
}

// Each near miss differs from a command by case, by surrounding whitespace or a trailing newline,
// or by one byte too few or too many, or is empty or unlike any name; none may match.
TEST(CommandTable, NearMissesMatchNothing) {
    for (const char* name :
         {"Login", "LOGIN", "login ", " login", "logout\n", "get_vpn_key", "get_vpn_statuss",
          "Get_Alerts", "show_windoW", "hide_windows", "get_threat_statz", "update_tray_statu",
          "scan_fil", "", "plugin:store|load"}) {
        // The quotes make empty and whitespace-padded names visible in failure output.
        EXPECT_EQ(match_command(name), std::nullopt) << '"' << name << '"';
    }
    // A NUL inside the name is part of it.
    EXPECT_EQ(match_command(std::string_view("login\0", 6)), std::nullopt);
}

TEST(CommandTable, LengthsWithoutACommandMatchNothingWhateverTheyHold) {
    // No command name is 0, 1, 4, 7, 8, 13, 15, 17, 19 or 40 bytes long, since the names run 5, 6,
    // 9 to 12, 14, 16 and 18, so strings of these lengths must fail whatever bytes they hold.
    for (std::size_t length : {0, 1, 4, 7, 8, 13, 15, 17, 19, 40}) {
        EXPECT_EQ(match_command(std::string(length, 'x')), std::nullopt) << length;
    }
}
