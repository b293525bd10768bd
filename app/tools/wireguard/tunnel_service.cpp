#include "tunnel_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include "config_reader.h"
#include "platform/os/process.h"
#include "platform/os/program_search.h"
#include "run_log.h"
#include "state_folder.h"
#include "tunnel_files.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

// Long enough for a change that waits on a slow name look-up of the endpoint.
constexpr auto lock_patience = std::chrono::seconds(30);

// wg-quick's first routing table for a full tunnel, and the firewall mark it sets to match.
constexpr unsigned long first_table = 51820;

struct Run {
    const StateFolder& folder;
    RunLog& log;
    const SystemPaths& paths;
    std::string name;

    std::string copy() const { return folder.path_of(copy_file(name)); }
    std::string log_path() const { return folder.path_of(log_file); }
};

// A caller that goes away (the program closed, its terminal hung up) must not stop a
// change half-way: what we write to it may then fail, and we go on.
void keep_going_without_caller() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
}

std::string not_ours(const std::string& name) {
    return "A network interface named " + name +
           " exists that Halvoren did not set up: remove it (ip link delete " + name +
           ") and try again";
}

bool noise(std::string_view line) {
    return line.empty() || line.starts_with("[#]") || line.starts_with("[!]") ||
           static_cast<unsigned char>(line[0]) >= 0x80 || line.starts_with("Warning:");
}

// What a person can act on in what wg-quick and the programs it ran wrote: wg-quick's own
// complaint, else wireguard-go's (on its standard output), else the first thing a command
// said. Not what came after it: wg-quick's undoing of a failed start then fails too.
std::string reason_of(const os::ProcessOutput& output) {
    std::vector<std::string> lines;
    std::istringstream err(output.standard_error);
    for (std::string line; std::getline(err, line);) {
        if (line.starts_with("wg-quick: ")) {
            return line;
        }
        lines.push_back(line);
    }
    // ERROR: (vpn) 2024/01/31 10:00:00 Failed to create TUN device: ...
    const std::regex go_error(R"(^ERROR: \([^)]*\) [0-9/]+ [0-9:]+ (.+)$)");
    std::istringstream out(output.standard_output);
    for (std::string line; std::getline(out, line);) {
        std::smatch match;
        if (std::regex_match(line, match, go_error)) {
            return match[1].str();
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The kernel without WireGuard refuses the interface, and wg-quick tries wireguard-go.
        const bool fell_back =
            i + 1 < lines.size() && lines[i + 1].starts_with("[!] Missing WireGuard kernel module");
        if (!noise(lines[i]) && !fell_back) {
            return lines[i];
        }
    }
    return output.exit_code ? "exit code " + std::to_string(*output.exit_code)
                            : std::string("ended by a signal");
}

// Logged, and passed on on our standard output (which the program drops).
os::ProcessOutput run_logged(Run& run, const std::string& program,
                             const std::vector<std::string>& args) {
    auto output = os::run_process(program, args);
    if (!output) {
        output = os::ProcessOutput{
            .exit_code = 127, .standard_output = {}, .standard_error = output.error() + "\n"};
    }
    run.log.command(program, args, *output);
    std::cout << run.log.hidden(output->standard_output + output->standard_error) << std::flush;
    return *output;
}

std::expected<void, std::string> wg_quick(Run& run, const std::string& action) {
    auto program = find_wg_quick(run.paths);
    if (!program) {
        return std::unexpected(program.error());
    }
    const auto output = run_logged(run, *program, {action, run.copy()});
    if (output.success()) {
        return {};
    }
    return std::unexpected(std::string(action == "up" ? "The VPN tunnel could not be brought up"
                                                      : "The VPN tunnel could not be taken down") +
                           ": " + reason_of(output) + " (log: " + run.log_path() + ")");
}

// The value of key in the configuration as we rewrote it ("Key = value" lines).
std::vector<std::string> values_of(const std::string& text, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + " = ")) {
            values.push_back(line.substr(key.size() + 3));
        }
    }
    return values;
}

// As wg reads a firewall mark: "off", decimal, or hexadecimal after 0x.
unsigned long mark_value(const std::string& text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    return std::strtoul(text.c_str(), nullptr, hex ? 16 : 10);
}

bool table_in_use(const std::string& ip, unsigned long table) {
    for (const std::string family : {"-4", "-6"}) {
        auto routes =
            os::run_process(ip, {family, "route", "show", "table", std::to_string(table)});
        if (!routes || !routes->standard_output.empty()) {
            return true;
        }
    }
    return false;
}

// A full tunnel's routing rules name its table, which wg-quick numbers after the firewall
// mark. We choose the mark before the tunnel exists, the way wg-quick would, and give it to
// wg-quick in the copy, so that the mark is known, and kept, before anything is changed.
std::expected<unsigned long, std::string> choose_mark(Run& run, const std::string& text) {
    for (const auto& value : values_of(text, "FwMark")) {
        if (const unsigned long mark = mark_value(value); mark != 0) {
            return mark;
        }
    }
    const auto ip = os::find_program("ip", run.paths.path_folders);
    if (!ip) {
        return std::unexpected(std::string("A full tunnel needs ip: install iproute2"));
    }
    for (unsigned long table = first_table; table < first_table + 1000; ++table) {
        if (!table_in_use(*ip, table)) {
            return table;
        }
    }
    return std::unexpected(std::string("No free routing table is left for a full tunnel"));
}

std::string with_mark(const std::string& text, unsigned long mark) {
    const std::string line = "FwMark = " + std::to_string(mark) + "\n";
    std::string out;
    bool placed = false;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("FwMark = ")) {
            continue;  // "off" or 0, which would let wg-quick choose after all
        }
        out += l + "\n";
        if (!placed && l == "[Interface]") {
            out += line;
            placed = true;
        }
    }
    return placed ? out : "[Interface]\n" + line + "\n" + out;
}

// Whether a rule ends in these words ("lookup 51820", not "lookup 518201").
bool rules_hold(const std::string& ip, const std::string& family, const std::string& words) {
    auto rules = os::run_process(ip, {family, "rule", "show"});
    if (!rules || !rules->success()) {
        return true;  // cannot tell: as if it stayed
    }
    std::istringstream lines(rules->standard_output);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (line.ends_with(" " + words) || line.ends_with("\t" + words)) {
            return true;
        }
    }
    return false;
}

// As wg-quick takes down a full tunnel's rules: the rule that sends unmarked traffic to
// the table, and the one rule that keeps the main table's own routes first.
std::expected<void, std::string> remove_rules(Run& run, const std::string& table) {
    const auto ip = os::find_program("ip", run.paths.path_folders);
    if (!ip) {
        return std::unexpected(std::string("ip is not installed (iproute2)"));
    }
    const std::string ours = "lookup " + table;
    for (const std::string family : {"-4", "-6"}) {
        if (!rules_hold(*ip, family, ours)) {
            continue;
        }
        // First the rule shared by every full tunnel (one of them ours), then ours, so a run
        // cut short between the two still finds ours next time.
        if (rules_hold(*ip, family, "from all lookup main suppress_prefixlength 0")) {
            run_logged(run, *ip,
                       {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"});
        }
        for (int i = 0; i < 64 && rules_hold(*ip, family, ours); ++i) {
            run_logged(run, *ip, {family, "rule", "delete", "table", table});
        }
        if (rules_hold(*ip, family, ours)) {
            return std::unexpected("the routing rules of table " + table + " stay");
        }
    }
    return {};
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

std::vector<std::pair<std::string, std::string>> our_nft_tables(const std::string& nft,
                                                                const std::string& name) {
    std::vector<std::pair<std::string, std::string>> found;
    auto tables = os::run_process(nft, {"list", "tables"});
    std::istringstream lines(tables ? tables->standard_output : std::string());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string table, family, table_name;
        words >> table >> family >> table_name;
        if (table == "table" && table_name == "wg-quick-" + name) {
            found.emplace_back(family, table_name);
        }
    }
    return found;
}

// The interface went away without wg-quick (ip link delete, wireguard-go killed), or a
// start was cut short, so what wg-quick set up around it may still be there: take back the
// routing rules, the DNS servers and the firewall table, as wg-quick down would.
std::expected<void, std::string> clean_up_after(Run& run) {
    std::vector<std::string> stayed;
    if (const auto table = run.folder.read(mark_file(run.name))) {
        if (auto removed = remove_rules(run, *table); !removed) {
            stayed.push_back(removed.error());
        }
    }
    const auto copy = run.folder.read(copy_file(run.name)).value_or("");
    // A copy that an older version wrote may not pass today's reading: its DNS line decides.
    const auto config = read_tunnel_config(copy);
    if (config ? config->sets_dns : !values_of(copy, "DNS").empty()) {
        if (auto resolvconf = os::find_program("resolvconf", run.paths.path_folders)) {
            const auto out =
                run_logged(run, *resolvconf, {"-d", resolvconf_record(run.name), "-f"});
            if (!out.success()) {
                stayed.push_back("its DNS servers stay (" + reason_of(out) + ")");
            }
        }
    }
    if (auto nft = os::find_program("nft", run.paths.path_folders)) {
        for (const auto& [family, table] : our_nft_tables(*nft, run.name)) {
            run_logged(run, *nft, {"delete", "table", family, table});
        }
        if (!our_nft_tables(*nft, run.name).empty()) {
            stayed.push_back("the firewall table wg-quick-" + run.name + " stays");
        }
    }
    // wireguard-go's control socket, when it was killed: no one else may take this name.
    const std::string socket = "/run/wireguard/" + run.name + ".sock";
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 0) {
        ::unlink(socket.c_str());
    }
    if (stayed.empty()) {
        return {};
    }
    std::string why;
    for (const auto& item : stayed) {
        why += (why.empty() ? "" : "; ") + item;
    }
    return std::unexpected("What the VPN tunnel left could not all be removed: " + why +
                           " (log: " + run.log_path() + ")");
}

// Takes down what an earlier install left, so that a new one can take its place.
std::expected<void, std::string> remove_installed(Run& run) {
    const bool up = interface_exists(run.name);
    const bool ours = run.folder.has(copy_file(run.name));
    if (up && !ours) {
        return std::unexpected(not_ours(run.name));
    }
    if (!ours && !run.folder.has(mark_file(run.name))) {
        return {};
    }
    // Until all is gone, our records stay: they are what a later run takes it down with.
    if (up) {
        if (auto down = wg_quick(run, "down"); !down) {
            return down;
        }
    } else if (auto cleaned = clean_up_after(run); !cleaned) {
        return cleaned;
    }
    run.folder.remove(copy_file(run.name));
    run.folder.remove(mark_file(run.name));
    return {};
}

void hide_keys(Run& run, const std::string& text) {
    for (const auto& key : {"PrivateKey", "PresharedKey"}) {
        for (const auto& value : values_of(text, key)) {
            run.log.hide(value);
        }
    }
}

std::expected<void, std::string> install_locked(Run& run, const std::string& source, uid_t user) {
    auto content = read_config_file(source, user);
    if (!content) {
        return std::unexpected(content.error());
    }
    auto config = read_tunnel_config(*content);
    if (!config) {
        return std::unexpected(config.error());
    }
    hide_keys(run, config->text);
    if (auto ready = check_can_bring_up(*config, run.paths); !ready) {
        return ready;
    }
    if (auto removed = remove_installed(run); !removed) {
        return removed;
    }
    std::string copy = config->text;
    if (config->full_tunnel_ipv4 || config->full_tunnel_ipv6) {
        auto mark = choose_mark(run, config->text);
        if (!mark) {
            return std::unexpected(mark.error());
        }
        copy = with_mark(config->text, *mark);
        if (auto kept = run.folder.write(mark_file(run.name), std::to_string(*mark), 0600); !kept) {
            return kept;
        }
    }
    if (auto written = run.folder.write(copy_file(run.name), copy, 0600); !written) {
        run.folder.remove(mark_file(run.name));
        return written;
    }
    auto up = wg_quick(run, "up");
    if (!up && !interface_exists(run.name) && clean_up_after(run)) {
        // Nothing to take down: keep no copy of the key.
        run.folder.remove(copy_file(run.name));
        run.folder.remove(mark_file(run.name));
    }
    return up;
}

std::string outcome(const std::expected<void, std::string>& result) {
    return result ? std::string("done (exit 0)") : "failed (exit 1): " + result.error();
}

// The state folder and the lock, then the change, then its account in the log.
template <typename Change>
std::expected<void, std::string> change(const std::string& name, const std::string& action,
                                        uid_t user, const SystemPaths& paths, Change body) {
    keep_going_without_caller();
    auto folder = StateFolder::open();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto lock = ChangeLock::take(*folder, lock_patience);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    RunLog log;
    Run run{.folder = *folder, .log = log, .paths = paths, .name = name};
    auto result = body(run);
    log.write(*folder, action, run_user(user), outcome(result));
    if (!result) {
        return std::unexpected(log.hidden(result.error()));
    }
    return result;
}

}  // namespace

std::expected<void, std::string> install_tunnel(const std::string& source, uid_t user,
                                                const SystemPaths& paths) {
    auto name = tunnel_name_of(source);
    if (!name) {
        return std::unexpected(name.error());
    }
    return change(*name, "connect " + *name + " from " + source, user, paths,
                  [&](Run& run) { return install_locked(run, source, user); });
}

std::expected<void, std::string> uninstall_tunnel(const std::string& name, uid_t user,
                                                  const SystemPaths& paths) {
    if (!valid_tunnel_name(name)) {
        return std::unexpected("Not a tunnel name: " + name);
    }
    return change(name, "disconnect " + name, user, paths, [](Run& run) {
        hide_keys(run, run.folder.read(copy_file(run.name)).value_or(""));
        return remove_installed(run);
    });
}

}  // namespace halvoren::wireguard_tool
