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
    call.reject(json::Value(text));
}

void answer(CommandCall& call, const std::expected<void, std::string>& result) {
    if (result) {
        call.resolve("null");
    } else {
        reject(call, result.error());
    }
}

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
    json::Value list = json::Value::array();
    for (const Record& record : *result) {
        list.push_back(write(record));
    }
    call.resolve(json::dump(list));
}

// Arguments are read in order; the first that cannot be read answers the call with its
// error, and the command does not run.
bool refuse(CommandCall& call, const std::string& argument_error) {
    reject(call, argument_error);
    return true;
}

}  // namespace

CommandContext process_command_context() {
    return {
        .backend = backend::compiled_backend(),
        .pause = platform::os::sleep_for,
        .tunnel = vpn::process_tunnel_environment(),
    };
}

void dispatch_hide_window(CommandCall& call) {
    auto& app = read_app(call);
    answer(call, shell::hide_window(app));
}

bool dispatch_command(const CommandContext& context, CommandCall& call) {
    const auto command = match_command(call.name());
    if (!command) {
        return false;
    }
    switch (*command) {
        case Command::Login: {
            const auto email = read_string(call, "login", "email");
            if (!email) {
                return refuse(call, email.error());
            }
            const auto password = read_string(call, "login", "password");
            if (!password) {
                return refuse(call, password.error());
            }
            answer(call, backend::login(context.backend, *email, *password),
                   backend::write_login_result);
            break;
        }
        case Command::Logout:
            answer(call, backend::logout());
            break;
        case Command::ScanFile: {
            const auto path = read_string(call, "scan_file", "path");
            if (!path) {
                return refuse(call, path.error());
            }
            answer(call, threats::scan_file(context.backend, *path, context.pause),
                   threats::write_scan_result);
            break;
        }
        case Command::GetAlerts: {
            const auto limit = read_i32(call, "get_alerts", "limit");
            if (!limit) {
                return refuse(call, limit.error());
            }
            answer_list(call, threats::get_alerts(context.backend, *limit), threats::write_alert);
            break;
        }
        case Command::ConnectVpn: {
            const auto device_id = read_i32(call, "connect_vpn", "deviceId");
            if (!device_id) {
                return refuse(call, device_id.error());
            }
            answer(call, vpn::connect_vpn(context.backend, context.tunnel, *device_id));
            break;
        }
        case Command::ShowWindow:
            answer(call, shell::show_window(read_app(call)));
            break;
        case Command::HideWindow:
            dispatch_hide_window(call);
            break;
        case Command::GetVpnKeys:
            answer_list(call, vpn::get_vpn_keys(context.backend), vpn::write_vpn_key);
            break;
        case Command::DisconnectVpn:
            answer(call, vpn::disconnect_vpn(context.tunnel));
            break;
        case Command::GetVpnStatus:
            answer(call, vpn::get_vpn_status(), vpn::write_vpn_status);
            break;
        case Command::GetSubscription:
            answer(call, backend::get_subscription(context.backend),
                   backend::write_subscription_info);
            break;
        case Command::GetThreatStats:
            answer(call, threats::get_threat_stats(context.backend), threats::write_threat_stats);
            break;
        case Command::UpdateTrayStatus: {
            auto& app = read_app(call);
            const auto is_protected = read_bool(call, "update_tray_status", "protected");
            if (!is_protected) {
                return refuse(call, is_protected.error());
            }
            answer(call, shell::update_tray_status(app, *is_protected));
            break;
        }
    }
    return true;
}

bool handle_command(CommandCall& call) {
    return dispatch_command(process_command_context(), call);
}

}  // namespace halvoren::lib
