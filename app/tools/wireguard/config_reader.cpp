#include "config_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "config_values.h"

namespace halvoren::wireguard_tool {

namespace {

enum class Section { none, interface, peer };

struct Key {
    std::string_view name;
    Section section;
};

// wg-quick's own additions to [Interface], and what wg setconf takes.
constexpr std::array known_keys = {
    Key{"PrivateKey", Section::interface}, Key{"ListenPort", Section::interface},
    Key{"FwMark", Section::interface},     Key{"Address", Section::interface},
    Key{"DNS", Section::interface},        Key{"MTU", Section::interface},
    Key{"Table", Section::interface},      Key{"PublicKey", Section::peer},
    Key{"PresharedKey", Section::peer},    Key{"AllowedIPs", Section::peer},
    Key{"Endpoint", Section::peer},        Key{"PersistentKeepalive", Section::peer},
    Key{"SaveConfig", Section::interface},
};

// wg-quick hands these to bash as root.
constexpr std::array hook_keys = {std::string_view("PreUp"), std::string_view("PostUp"),
                                  std::string_view("PreDown"), std::string_view("PostDown")};

// wg-quick works in the C locale, where these six are white space.
bool c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && c_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && c_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool control_byte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7f;
}

// A key as the user should see it: quoted, bytes that would not print written as \xNN,
// and cut short so that the message stays one readable line.
std::string shown(std::string_view key) {
    std::string out = "\"";
    std::size_t count = 0;
    for (const char ch : key) {
        if (++count > 40) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (control_byte(c) || c == '\t' || c == '\r' || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string refused(const std::string& why) {
    return "The VPN configuration was refused: " + why;
}

std::string refused(std::size_t line, const std::string& why) {
    return refused("line " + std::to_string(line) + " " + why);
}

// No configuration comes near these; wg-quick's trimming takes time that grows with the
// square of a line, and the file is read whole into memory.
constexpr std::size_t longest_file = 64 * 1024;
constexpr std::size_t longest_line = 4096;

// Editors on Windows start a file with one; wg-quick would read it as part of the first key.
std::optional<std::string> byte_order_mark(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF")) {
        return "UTF-8";
    }
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
        return "UTF-16";
    }
    return std::nullopt;
}

std::string value_refused(std::size_t line, std::string_view key, const ValueRefusal& why) {
    const std::string name(key);
    if (why.secret) {
        return refused(line, "sets " + name + " to a value that is not " + std::string(why.takes));
    }
    const std::string but = ", but " + name + " takes only " + std::string(why.takes);
    if (why.in_list) {
        return refused(line, "lists " + shown(why.item) + " in " + name + but);
    }
    return refused(line, "sets " + name + " to " + shown(why.item) + but);
}

}  // namespace

std::expected<TunnelConfig, std::string> read_tunnel_config(std::string_view content) {
    TunnelConfig config;
    Section section = Section::none;
    std::optional<std::string> table;
    bool default_route_v4 = false;
    bool default_route_v6 = false;

    if (content.size() > longest_file) {
        return std::unexpected(
            refused("it is larger than 64 KiB, which no WireGuard configuration needs"));
    }
    if (const auto mark = byte_order_mark(content)) {
        return std::unexpected(refused(1, "starts with a " + *mark +
                                              " byte-order mark, which wg-quick would read as "
                                              "part of the first key: save the file without it"));
    }

    std::size_t number = 0;
    while (!content.empty()) {
        ++number;
        // As bash's read, which wg-quick uses: a line ends at LF, and the last needs none.
        const auto end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);

        const std::string_view stripped = line.substr(0, line.find('#'));
        const auto equals = stripped.find('=');
        const std::string_view key = trim(stripped.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view{}
                                           : trim(stripped.substr(equals + 1));

        if (line.size() > longest_line) {
            return std::unexpected(
                refused(number, "is longer than " + std::to_string(longest_line) + " bytes" +
                                    (key.empty() ? std::string() : " (key " + shown(key) + ")")));
        }

        // bash drops NUL bytes and wg-quick trims vertical tabs and form feeds, so a key
        // holding one would not be the key we saw.
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            if (control_byte(c)) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", c);
                return std::unexpected(refused(number, "holds the control character " +
                                                           std::string(code) + " (key " +
                                                           shown(key) + ")"));
            }
        }

        if (key.empty() && equals == std::string_view::npos) {
            continue;  // blank or comment
        }
        if (key.starts_with('[')) {
            if (equals == std::string_view::npos && same_ignoring_case(key, "[Interface]")) {
                section = Section::interface;
            } else if (equals == std::string_view::npos && same_ignoring_case(key, "[Peer]")) {
                section = Section::peer;
            } else {
                return std::unexpected(
                    refused(number, "opens the section " + shown(trim(stripped)) +
                                        ", which is neither [Interface] nor [Peer]"));
            }
            if (!config.text.empty()) {
                config.text += '\n';
            }
            config.text += section == Section::interface ? "[Interface]\n" : "[Peer]\n";
            continue;
        }
        for (const auto hook : hook_keys) {
            if (same_ignoring_case(key, hook)) {
                return std::unexpected(refused(
                    number, "sets " + std::string(hook) + ", which would run a command as root"));
            }
        }
        if (same_ignoring_case(key, "SaveConfig") && same_ignoring_case(value, "true")) {
            return std::unexpected(refused(
                number, "sets SaveConfig, which would write the tunnel's state back over it"));
        }
        if (equals == std::string_view::npos) {
            return std::unexpected(refused(number, "has " + shown(key) + " without \"= value\""));
        }
        const auto known = std::find_if(known_keys.begin(), known_keys.end(), [&](const Key& k) {
            return same_ignoring_case(key, k.name);
        });
        if (known == known_keys.end()) {
            return std::unexpected(
                refused(number, "sets " + shown(key) + ", which is no WireGuard setting"));
        }
        if (section == Section::none) {
            return std::unexpected(
                refused(number, "sets " + shown(key) + " before any [Interface] or [Peer]"));
        }
        if (known->section != section) {
            return std::unexpected(
                refused(number, "sets " + shown(key) + " in " +
                                    (section == Section::interface ? "[Interface]" : "[Peer]") +
                                    ", where it does not belong"));
        }

        const auto entries = check_value(known->name, value);
        if (!entries) {
            return std::unexpected(value_refused(number, known->name, entries.error()));
        }
        if (known->name == "SaveConfig") {
            continue;  // false, which is what wg-quick does without it
        }
        // One entry a line: wg-quick and wg add up repeated list keys, and a short line keeps
        // wg-quick's trimming quick however long the list.
        for (const auto entry : *entries) {
            config.text.append(known->name).append(" = ").append(entry).append("\n");
            if (known->name == "DNS") {
                config.sets_dns = config.sets_dns || names_dns_server(entry);
            } else if (known->name == "Table") {
                table = std::string(entry);
            } else if (known->name == "AllowedIPs" && entry.ends_with("/0")) {
                (entry.find(':') == std::string_view::npos ? default_route_v4 : default_route_v6) =
                    true;
            }
        }
    }

    // With a table of its own (or "off") wg-quick adds no default route and no marks.
    const bool main_table = !table || *table == "auto";
    config.full_tunnel_ipv4 = main_table && default_route_v4;
    config.full_tunnel_ipv6 = main_table && default_route_v6;
    return config;
}

}  // namespace halvoren::wireguard_tool
