// Which names reach a command: exact bytes only.
#include <gtest/gtest.h>

#include <string>

#include "lib/command_table.h"

using halvoren::lib::commands;
using halvoren::lib::match_command;

// Here match_command returns a pointer into commands(), and the table must hold exactly these
// names in this order.
TEST(CommandTable, EveryCommandMatchesItsOwnNameOnly) {
    // The thirteen names, in the order they are tested: by length, then as listed.
    const std::string_view names[] = {
        "login",
        "logout",
        "scan_file",
        "get_alerts",
        "connect_vpn",
        "show_window",
        "hide_window",
        "get_vpn_keys",
        "disconnect_vpn",
        "get_vpn_status",
        "get_subscription",
        "get_threat_stats",
        "update_tray_status",
    };
    // Checking the count first keeps the indexed loop within commands() and catches extra or
    // missing entries.
    ASSERT_EQ(commands().size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(commands()[i].name, names[i]);
        // The lookup gets a fresh std::string, so a match must come from comparing bytes, not from
        // sharing storage with the table.
        const auto* matched = match_command(std::string(names[i]));
        ASSERT_NE(matched, nullptr) << names[i];
        // The result must be the table's own entry at the same index, not an equal copy.
        EXPECT_EQ(matched, &commands()[i]) << names[i];
    }
}

TEST(CommandTable, NearMissesMatchNothing) {
    for (const char* name :
         {"Login", "LOGIN", "login ", " login", "logout\n", "get_vpn_key", "get_vpn_statuss",
          "Get_Alerts", "show_windoW", "hide_windows", "get_threat_statz", "update_tray_statu",
          "scan_fil", "", "plugin:store|load"}) {
        // nullptr stands for no match; the quotes show empty and whitespace-padded names in
        // failure output.
        EXPECT_EQ(match_command(name), nullptr) << '"' << name << '"';
    }
    // A NUL inside the name is part of it.
    EXPECT_EQ(match_command(std::string_view("login\0", 6)), nullptr);
}

TEST(CommandTable, LengthsWithoutACommandMatchNothingWhateverTheyHold) {
    // None of the thirteen names has any of these lengths.
    for (std::size_t length : {0, 1, 4, 7, 8, 13, 15, 17, 19, 40}) {
        EXPECT_EQ(match_command(std::string(length, 'x')), nullptr) << length;
    }
}
