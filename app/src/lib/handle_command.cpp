/*
 * Routes each page call by name to one arm, which reads the call's arguments, runs a backend,
 * threats, vpn or shell command and answers the call once. A failed argument read or a failed
 * command rejects the call with its error text as a JSON string. Success resolves the call with
 * null, or with the command's record or list written as JSON. The table is checked at compile
 * time: names must be grouped by length, shortest first, and be at most 18 bytes long, or its
 * constexpr construction fails. handle_command returns false for an unknown name and leaves the
 * call unanswered.
 */
#include "lib/handle_command.h"

#include <expected>
#include <string>
#include <vector>

#include "backend/login.h"
#include "backend/subscription.h"
#include "lib/command_table.h"
#include "platform/json/json.h"
#include "shell/window_commands.h"
#include "threats/alerts.h"
#include "threats/scan_file.h"
#include "threats/threat_stats.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_status.h"

namespace halvoren::lib {

namespace json = platform::json;
using platform::webshell::CommandCall;
using platform::webshell::read_app;
using platform::webshell::read_bool;
using platform::webshell::read_i32;
using platform::webshell::read_string;

namespace {

// Every error text, whether the command's own or an argument error, goes to the page
// unchanged as a JSON string.
void reject(CommandCall& call, const std::string& text) {
    // The text is wrapped as a JSON string value rather than passed raw, so the page always
    // receives a JSON string.
    call.reject(json::Value(text));
}

void answer(CommandCall& call, const std::expected<void, std::string>& result) {
    if (result) {
        // Commands that have no result resolve with JSON null.
        call.resolve("null");
    } else {
        reject(call, result.error());
    }
}

// Writer turns the command's record into a json::Value, which is dumped as the call's answer.
template <typename Record, typename Writer>
void answer(CommandCall& call, const std::expected<Record, std::string>& result, Writer write) {
    if (result) {
        call.resolve(json::dump(write(*result)));
    } else {
        reject(call, result.error());
    }
}

template <typename Record, typename Writer>
void answer_list(CommandCall& call, const std::expected<std::vector<Record>, std::string>& result,
                 Writer write) {
    if (!result) {
        reject(call, result.error());
        return;
    }
    // An empty vector resolves as [] rather than rejecting the call.
    json::Value list = json::Value::array();
    for (const Record& record : *result) {
        list.push_back(write(record));
    }
    call.resolve(json::dump(list));
}

}  // namespace

// Reachable from the header as well as through run_hide_window, which forwards to it unchanged.
void dispatch_hide_window(CommandCall& call) {
    auto& app = read_app(call);
    answer(call, shell::hide_window(app));
}

namespace {

// Each arm reads its arguments in the table's order; the first that cannot be read
// answers the call with its error, and the command does not run.

void run_login(const CommandContext& context, CommandCall& call) {
    // The first string names the command and the second names the argument, for read_string's
    // error text.
    const auto email = read_string(call, "login", "email");
    if (!email) {
        return reject(call, email.error());
    }
    // The password is read only after the e-mail address has been read successfully.
    const auto password = read_string(call, "login", "password");
    if (!password) {
        return reject(call, password.error());
    }
    answer(call, backend::login(context.backend, context.state.tokens, *email, *password),
           backend::write_login_result);
}

void run_logout(const CommandContext& context, CommandCall& call) {
    answer(call, backend::logout(context.state.tokens));
}

void run_scan_file(const CommandContext& context, CommandCall& call) {
    const auto path = read_string(call, "scan_file", "path");
    if (!path) {
        return reject(call, path.error());
    }
    // context.pause is passed in, so the scan's waits go through the context's sleeper.
    answer(call, threats::scan_file(context.backend, context.state.tokens, *path, context.pause),
           threats::write_scan_result);
}

void run_get_alerts(const CommandContext& context, CommandCall& call) {
    // limit is passed on exactly as read; any range rule belongs to get_alerts.
    const auto limit = read_i32(call, "get_alerts", "limit");
    if (!limit) {
        return reject(call, limit.error());
    }
    answer_list(call, threats::get_alerts(context.backend, context.state.tokens, *limit),
                threats::write_alert);
}

void run_connect_vpn(const CommandContext& context, CommandCall& call) {
    // The argument key is camelCase, "deviceId", unlike the snake_case command names.
    const auto device_id = read_i32(call, "connect_vpn", "deviceId");
    if (!device_id) {
        return reject(call, device_id.error());
    }
    answer(call, vpn::connect_vpn(context.backend, context.state.tokens, context.state.vpn,
                                  context.tunnel, *device_id));
}

void run_show_window(const CommandContext&, CommandCall& call) {
    answer(call, shell::show_window(read_app(call)));
}

void run_hide_window(const CommandContext&, CommandCall& call) {
    dispatch_hide_window(call);
}

void run_get_vpn_keys(const CommandContext& context, CommandCall& call) {
    answer_list(call, vpn::get_vpn_keys(context.backend, context.state.tokens), vpn::write_vpn_key);
}

void run_disconnect_vpn(const CommandContext& context, CommandCall& call) {
    answer(call, vpn::disconnect_vpn(context.state.vpn, context.tunnel));
}

void run_get_vpn_status(const CommandContext& context, CommandCall& call) {
    answer(call, vpn::get_vpn_status(context.state.vpn), vpn::write_vpn_status);
}

void run_get_subscription(const CommandContext& context, CommandCall& call) {
    answer(call, backend::get_subscription(context.backend, context.state.tokens),
           backend::write_subscription_info);
}

void run_get_threat_stats(const CommandContext& context, CommandCall& call) {
    answer(call, threats::get_threat_stats(context.backend, context.state.tokens),
           threats::write_threat_stats);
}

void run_update_tray_status(const CommandContext&, CommandCall& call) {
    // read_app returns a reference with no error path, so only the protected argument can reject
    // this call.
    auto& app = read_app(call);
    const auto is_protected = read_bool(call, "update_tray_status", "protected");
    if (!is_protected) {
        return reject(call, is_protected.error());
    }
    answer(call, shell::update_tray_status(app, *is_protected));
}

// By length, and within one length in the order the names are tested.
constexpr CommandTable command_table{std::array{
    CommandEntry{"login", run_login},
    CommandEntry{"logout", run_logout},
    CommandEntry{"scan_file", run_scan_file},
    CommandEntry{"get_alerts", run_get_alerts},
    CommandEntry{"connect_vpn", run_connect_vpn},
    CommandEntry{"show_window", run_show_window},
    CommandEntry{"hide_window", run_hide_window},
    CommandEntry{"get_vpn_keys", run_get_vpn_keys},
    CommandEntry{"disconnect_vpn", run_disconnect_vpn},
    CommandEntry{"get_vpn_status", run_get_vpn_status},
    CommandEntry{"get_subscription", run_get_subscription},
    CommandEntry{"get_threat_stats", run_get_threat_stats},
    CommandEntry{"update_tray_status", run_update_tray_status},
}};

}  // namespace

const CommandEntry* match_command(std::string_view name) {
    return command_table.match(name);
}

std::span<const CommandEntry> commands() {
    return command_table.entries();
}

bool handle_command(const CommandContext& context, CommandCall& call) {
    // The lookup checks the name's length first, so "show_window" (11 bytes) is compared only with
    // connect_vpn, show_window and hide_window.
    const CommandEntry* command = match_command(call.name());
    if (command == nullptr) {
        // An unknown name leaves the call unanswered here; the caller answers it.
        return false;
    }
    // The arm answers the call itself, on success and on failure.
    command->arm(context, call);
    return true;
}

}  // namespace halvoren::lib
