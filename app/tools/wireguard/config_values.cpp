#include "config_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace halvoren::wireguard_tool {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool hex_digit(char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// No sign and no leading zero: ip reads "010" as octal, wg as ten.
bool decimal(std::string_view text, std::uint64_t min, std::uint64_t max) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0') ||
        !std::all_of(text.begin(), text.end(), digit)) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value >= min && value <= max;
}

// Four parts, as inet_pton takes them; inet_aton's "10.1" and "0x0a.0.0.1" are not.
bool ipv4(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        if (!decimal(text.substr(0, dot), 0, 255)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return part == 3;
        }
        text.remove_prefix(dot + 1);
    }
    return false;
}

bool ipv6(std::string_view text) {
    if (text.empty() || text.size() > 45 || !std::all_of(text.begin(), text.end(), [](char c) {
            return hex_digit(c) || c == ':' || c == '.';
        })) {
        return false;
    }
    const std::string whole(text);
    in6_addr address{};
    return ::inet_pton(AF_INET6, whole.c_str(), &address) == 1;
}

bool address_with_prefix(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = text.substr(0, slash);
    const bool v6 = address.find(':') != std::string_view::npos;
    if (!(v6 ? ipv6(address) : ipv4(address))) {
        return false;
    }
    return slash == std::string_view::npos || decimal(text.substr(slash + 1), 0, v6 ? 128 : 32);
}

// Letters, digits and hyphens in labels of 1 to 63, as DNS has them.
bool domain_name(std::string_view text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    for (;;) {
        const auto dot = text.find('.');
        const auto label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return letter(c) || digit(c) || c == '-'; })) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

bool all_digits_and_dots(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return digit(c) || c == '.'; });
}

// As wg decodes a key: 43 characters of standard base64 and "=", where the last character's
// two low bits would fall past the 32 bytes and so must be zero.
bool base64_key(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() != 44 || text.back() != '=') {
        return false;
    }
    for (std::size_t i = 0; i < 43; ++i) {
        const auto value = alphabet.find(text[i]);
        if (value == std::string_view::npos || (i == 42 && (value & 3) != 0)) {
            return false;
        }
    }
    return true;
}

// wg's split: an IPv6 address in brackets, otherwise everything up to the last colon.
bool endpoint(std::string_view text) {
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":" ||
            !ipv6(text.substr(1, close - 1))) {
            return false;
        }
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        const auto host = text.substr(0, colon);
        if (!(all_digits_and_dots(host) ? ipv4(host) : domain_name(host))) {
            return false;
        }
        port = text.substr(colon + 1);
    }
    return decimal(port, 1, 65535);
}

bool fwmark(std::string_view text) {
    if (same_ignoring_case(text, "off")) {
        return true;
    }
    if (text.starts_with("0x")) {
        const auto hex = text.substr(2);
        return !hex.empty() && hex.size() <= 8 && std::all_of(hex.begin(), hex.end(), hex_digit);
    }
    return decimal(text, 0, 0xffffffff);
}

// wg-quick knows "off" and "auto" in lower case only and hands anything else to ip as a
// table. A name begins with a letter, so that ip never reads it as a number or an option.
bool table(std::string_view text) {
    if (text == "off" || text == "auto") {
        return true;
    }
    if (!text.empty() && digit(text.front())) {
        return decimal(text, 1, 0xffffffff);
    }
    return !text.empty() && text.size() <= 63 && letter(text.front()) &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return letter(c) || digit(c) || c == '_' || c == '-'; });
}

bool keepalive(std::string_view text) {
    return same_ignoring_case(text, "off") || decimal(text, 0, 65535);
}

bool dns_entry(std::string_view text) {
    return names_dns_server(text) ? ipv4(text) || ipv6(text) : domain_name(text);
}

enum class Form {
    single,
    // wg-quick splits these into words at commas and white space, and skips empty ones.
    words,
    // wg takes these apart at commas only, white space around them aside.
    commas,
};

struct Rule {
    std::string_view key;
    Form form;
    bool (*valid)(std::string_view);
    std::string_view takes;
};

constexpr std::string_view addresses = "IP addresses, each with an optional /prefix length";
constexpr std::string_view key_text = "a key of 32 bytes in base64 (44 characters ending in =)";

constexpr std::array rules = {
    Rule{"PrivateKey", Form::single, base64_key, key_text},
    Rule{"ListenPort", Form::single, [](std::string_view v) { return decimal(v, 0, 65535); },
         "a port number from 0 to 65535"},
    Rule{"FwMark", Form::single, fwmark, "a 32-bit number, in decimal or 0x hex, or off"},
    Rule{"Address", Form::words, address_with_prefix, addresses},
    Rule{"DNS", Form::words, dns_entry, "IP addresses and domain names"},
    Rule{"MTU", Form::single, [](std::string_view v) { return decimal(v, 68, 65535); },
         "a number from 68 to 65535"},
    Rule{"Table", Form::single, table,
         "a routing table's number or name (letters, digits, _ and -), off or auto"},
    Rule{"SaveConfig", Form::single,
         [](std::string_view v) { return same_ignoring_case(v, "false"); }, "false"},
    Rule{"PublicKey", Form::single, base64_key, key_text},
    Rule{"PresharedKey", Form::single, base64_key, key_text},
    Rule{"AllowedIPs", Form::commas, address_with_prefix, addresses},
    Rule{"Endpoint", Form::single, endpoint, "host:port, with an IPv6 address in brackets"},
    Rule{"PersistentKeepalive", Form::single, keepalive,
         "a number of seconds from 0 to 65535, or off"},
};

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool names_dns_server(std::string_view entry) {
    return all_digits_and_dots(entry) || entry.find(':') != std::string_view::npos;
}

std::expected<std::vector<std::string_view>, ValueRefusal> check_value(std::string_view key,
                                                                       std::string_view value) {
    const auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.key == key; });
    if (rule == rules.end()) {
        return std::unexpected(ValueRefusal{.item = value, .takes = "no value"});
    }
    if (rule->form == Form::single) {
        if (!rule->valid(value)) {
            return std::unexpected(ValueRefusal{
                .item = value, .secret = rule->valid == base64_key, .takes = rule->takes});
        }
        return std::vector{value};
    }
    std::vector<std::string_view> entries;
    if (value.empty()) {
        return entries;  // wg-quick and wg alike take an empty list
    }
    const std::string_view separators = rule->form == Form::words ? ", \t" : ",";
    for (;;) {
        const auto end = value.find_first_of(separators);
        const auto entry = trim_blanks(value.substr(0, end));
        if (!entry.empty() || rule->form == Form::commas) {
            if (!rule->valid(entry)) {
                return std::unexpected(
                    ValueRefusal{.item = entry, .in_list = true, .takes = rule->takes});
            }
            entries.push_back(entry);
        }
        if (end == std::string_view::npos) {
            return entries;
        }
        value.remove_prefix(end + 1);
    }
}

}  // namespace halvoren::wireguard_tool
