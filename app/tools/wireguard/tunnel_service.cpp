#include "tunnel_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "config_reader.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "platform/os/program_search.h"
#include "platform/os/safe_write.h"
#include "tunnel_files.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

struct Installed {
    std::string name;
    std::string copy;    // our configuration of the tunnel, in the state folder
    std::string fwmark;  // the firewall mark of a full tunnel, which names its routing table
    std::string log;
};

std::expected<Installed, std::string> installed_tunnel(const std::string& name) {
    auto folder = state_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return Installed{.name = name,
                     .copy = os::join(*folder, name + ".conf"),
                     .fwmark = os::join(*folder, name + ".fwmark"),
                     .log = os::join(*folder, "wireguard.log")};
}

bool has_copy(const Installed& tunnel) {
    struct stat st {};
    return ::lstat(tunnel.copy.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string not_ours(const std::string& name) {
    return "A network interface named " + name +
           " exists that Halvoren did not set up: remove it (ip link delete " + name +
           ") and try again";
}

// What a person can act on in wg-quick's output: its own complaint if it made one, else the
// last thing a command it ran said. Its echoes of commands and wireguard-go's banner are not.
std::string reason_of(const os::ProcessOutput& output) {
    std::string last;
    std::istringstream lines(output.standard_error);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("wg-quick: ")) {
            return line;
        }
        const bool noise = line.empty() || line.starts_with("[#]") || line.starts_with("[!]") ||
                           static_cast<unsigned char>(line[0]) >= 0x80 ||
                           line.starts_with("Warning:");
        if (!noise) {
            last = line;
        }
    }
    if (!last.empty()) {
        return last;
    }
    return output.exit_code ? "exit code " + std::to_string(*output.exit_code)
                            : std::string("ended by a signal");
}

// wg-quick's progress goes to our standard output (which the program drops) and the log.
os::ProcessOutput run_logged(const std::string& program, const std::vector<std::string>& args,
                             const std::string& log) {
    auto output = os::run_process(program, args);
    if (!output) {
        output = os::ProcessOutput{
            .exit_code = 127, .standard_output = {}, .standard_error = output.error() + "\n"};
    }
    std::string heading = program;
    for (const auto& arg : args) {
        heading += " " + arg;
    }
    append_log(log, heading, output->standard_output + output->standard_error);
    std::cout << output->standard_output << output->standard_error << std::flush;
    return *output;
}

std::expected<void, std::string> wg_quick(const std::string& action, const Installed& tunnel,
                                          const SystemPaths& paths) {
    auto program = find_wg_quick(paths);
    if (!program) {
        return std::unexpected(program.error());
    }
    const auto output = run_logged(*program, {action, tunnel.copy}, tunnel.log);
    if (output.success()) {
        return {};
    }
    return std::unexpected(std::string(action == "up" ? "The VPN tunnel could not be brought up"
                                                      : "The VPN tunnel could not be taken down") +
                           ": " + reason_of(output) + " (log: " + tunnel.log + ")");
}

// A full tunnel's routing rules name its table, which wg-quick numbers after the firewall
// mark it gives the interface. Kept so that the rules can go even once the interface is gone.
void remember_fwmark(const Installed& tunnel, const SystemPaths& paths) {
    const auto wg = os::find_program("wg", paths.path_folders);
    auto shown = wg ? os::run_process(*wg, {"show", tunnel.name, "fwmark"})
                    : std::expected<os::ProcessOutput, std::string>(std::unexpected(""));
    if (!shown || !shown->success()) {
        return;
    }
    char* end = nullptr;
    const unsigned long mark = std::strtoul(shown->standard_output.c_str(), &end, 0);
    if (mark != 0 && end != shown->standard_output.c_str()) {
        (void)os::replace_file(tunnel.fwmark, std::to_string(mark), 0600);
    }
}

// As wg-quick takes down a full tunnel's rules.
void remove_rules(const Installed& tunnel, const SystemPaths& paths) {
    std::ifstream file(tunnel.fwmark);
    std::string table;
    file >> table;
    const auto ip = os::find_program("ip", paths.path_folders);
    if (table.empty() || !ip) {
        return;
    }
    for (const std::string family : {"-4", "-6"}) {
        const auto rules_hold = [&](const std::string& text) {
            auto rules = os::run_process(*ip, {family, "rule", "show"});
            return rules && rules->success() &&
                   rules->standard_output.find(text) != std::string::npos;
        };
        // Bounded, in case a deletion keeps failing.
        for (int i = 0; i < 64 && rules_hold("lookup " + table); ++i) {
            run_logged(*ip, {family, "rule", "delete", "table", table}, tunnel.log);
        }
        for (int i = 0; i < 64 && rules_hold("from all lookup main suppress_prefixlength 0"); ++i) {
            run_logged(*ip,
                       {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"},
                       tunnel.log);
        }
    }
}

// wg-quick names the resolvconf record after the interface, behind the first wildcard
// entry of resolvconf's interface order.
std::string resolvconf_record(const std::string& name) {
    std::ifstream order("/etc/resolvconf/interface-order");
    const std::regex wildcard("^([A-Za-z0-9-]+)\\*$");
    for (std::string line; std::getline(order, line);) {
        std::smatch match;
        if (std::regex_match(line, match, wildcard)) {
            return match[1].str() + "." + name;
        }
    }
    return name;
}

// The interface went away without wg-quick (ip link delete, a crash of wireguard-go), so
// what wg-quick set up around it is still there: take back the DNS servers, the routing
// rules and the firewall table, as wg-quick down would.
void clean_up_after(const Installed& tunnel, const SystemPaths& paths) {
    remove_rules(tunnel, paths);
    std::ifstream file(tunnel.copy);
    std::stringstream content;
    content << file.rdbuf();
    const auto config = read_tunnel_config(content.str());
    if (config && config->sets_dns) {
        if (auto resolvconf = os::find_program("resolvconf", paths.path_folders)) {
            run_logged(*resolvconf, {"-d", resolvconf_record(tunnel.name), "-f"}, tunnel.log);
        }
    }
    if (auto nft = os::find_program("nft", paths.path_folders)) {
        auto tables = os::run_process(*nft, {"list", "tables"});
        std::istringstream lines(tables ? tables->standard_output : std::string());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string table, family, table_name;
            words >> table >> family >> table_name;
            if (table == "table" && table_name == "wg-quick-" + tunnel.name) {
                run_logged(*nft, {"delete", "table", family, table_name}, tunnel.log);
            }
        }
    }
}

// Takes down what an earlier install left, so that a new one can take its place.
std::expected<void, std::string> remove_installed(const Installed& tunnel,
                                                  const SystemPaths& paths) {
    const bool up = interface_exists(tunnel.name);
    if (!has_copy(tunnel)) {
        if (up) {
            return std::unexpected(not_ours(tunnel.name));
        }
        return {};
    }
    if (up) {
        if (auto down = wg_quick("down", tunnel, paths); !down) {
            return down;  // the copy stays: it is what can take the tunnel down later
        }
    } else {
        clean_up_after(tunnel, paths);
    }
    ::unlink(tunnel.copy.c_str());
    ::unlink(tunnel.fwmark.c_str());
    return {};
}

}  // namespace

std::expected<void, std::string> install_tunnel(const std::string& source,
                                                std::optional<uid_t> owner,
                                                const SystemPaths& paths) {
    auto name = tunnel_name_of(source);
    if (!name) {
        return std::unexpected(name.error());
    }
    auto content = read_config_file(source, owner);
    if (!content) {
        return std::unexpected(content.error());
    }
    auto config = read_tunnel_config(*content);
    if (!config) {
        return std::unexpected(config.error());
    }
    if (auto ready = check_can_bring_up(*config, paths); !ready) {
        return ready;
    }
    auto tunnel = installed_tunnel(*name);
    if (!tunnel) {
        return std::unexpected(tunnel.error());
    }
    if (auto removed = remove_installed(*tunnel, paths); !removed) {
        return removed;
    }
    if (auto written = os::replace_file(tunnel->copy, config->text, 0600); !written) {
        return std::unexpected("Cannot write " + tunnel->copy + ": " + written.error());
    }
    auto up = wg_quick("up", *tunnel, paths);
    if (up) {
        remember_fwmark(*tunnel, paths);
    } else if (!interface_exists(tunnel->name)) {
        ::unlink(tunnel->copy.c_str());  // nothing to take down: keep no copy of the key
    }
    return up;
}

std::expected<void, std::string> uninstall_tunnel(const std::string& name,
                                                  const SystemPaths& paths) {
    if (!valid_tunnel_name(name)) {
        return std::unexpected("Not a tunnel name: " + name);
    }
    auto tunnel = installed_tunnel(name);
    if (!tunnel) {
        return std::unexpected(tunnel.error());
    }
    return remove_installed(*tunnel, paths);
}

}  // namespace halvoren::wireguard_tool
