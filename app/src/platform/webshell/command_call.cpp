/*
 * Reads typed arguments out of a command call's payload and turns every failure into the shell's
 * error text. Each reader first goes through `argument`, which refuses a bytes payload and a
 * missing key. It then checks the JSON type itself. The message always names the key and the
 * command, and its cause comes from `invalid_type` or `unexpected_value`, which describe the value
 * found in the same words for every reader.
 */
#include "platform/webshell/command_call.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace halvoren::platform::webshell {

namespace {

// Wraps any cause in the common frame: key "id" of command "open" gives "invalid args `id` for
// command `open`: " followed by the cause.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return text;
}

std::string floating_point_text(double value) {
    // NaN and the two infinities get fixed spellings; every other value takes the shortest form
    // std::to_chars writes.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // A float always shows that it is one, also when its value is whole.
    if (text.find_first_of(".eE") == std::string::npos) {
        // For example, 3.0 prints as "3" and becomes "3.0", while 1e20 prints as "1e+20" and is
        // kept as it is.
        text += ".0";
    }
    return text;
}

// What the reader found, in the words of its messages: `string "5"`, `integer `1``, `map`.
std::string unexpected_value(const json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::null:
            return "null";
        case json::Value::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::Value::value_t::string:
            return "string " + json::dump(value);
        case json::Value::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::Value::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::Value::value_t::number_float:
            return "floating point `" + floating_point_text(value.get<double>()) + "`";
        case json::Value::value_t::object:
            return "map";
        case json::Value::value_t::array:
        case json::Value::value_t::binary:
            return "sequence";
        // A discarded value leaves the switch and is named like a value of no known type.
        case json::Value::value_t::discarded:
            break;
    }
    return "unit value";
}

// For the string "5" and the expectation "i32" this yields: invalid type: string "5", expected
// i32.
std::string invalid_type(const json::Value& value, std::string_view expected) {
    std::string text = "invalid type: " + unexpected_value(value) + ", expected ";
    text.append(expected);
    return text;
}

// The value under the key, or the reader's text for a payload that cannot hold one.
std::expected<const json::Value*, std::string> argument(const CommandCall& call,
                                                        std::string_view command,
                                                        std::string_view key) {
    // A bytes payload has no keys at all, so every keyed read of it fails here, before any lookup.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload());
    if (bytes != nullptr) {
        std::string cause = "command ";
        cause.append(command)
            .append(" expected a value for key ")
            .append(key)
            .append(" but the IPC call used a bytes payload");
        return std::unexpected(invalid_args(command, key, cause));
    }
    // With the bytes case gone, the payload holds the JSON alternative, so std::get cannot throw
    // here.
    const json::Value* value = json::find(std::get<json::Value>(call.payload()), key);
    if (value == nullptr) {
        std::string cause = "command ";
        cause.append(command).append(" missing required key ").append(key);
        return std::unexpected(invalid_args(command, key, cause));
    }
    // The pointer points into the call's payload and stays valid only while the call lives.
    return value;
}

}  // namespace

std::expected<std::string, std::string> read_string(const CommandCall& call,
                                                    std::string_view command,
                                                    std::string_view key) {
    const auto value = argument(call, command, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return std::unexpected(invalid_args(command, key, invalid_type(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::expected<std::int32_t, std::string> read_i32(const CommandCall& call, std::string_view command,
                                                  std::string_view key) {
    const auto value = argument(call, command, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    const json::Value& v = **value;
    // Non-negative integers may arrive as unsigned; only those up to 2147483647 fit, so 3000000000
    // falls through to the invalid-value text.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<std::int32_t>(n);
        }
    } else if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(n);
        }
    } else {
        // Floats, even 1.0, strings and every other kind are wrong in kind and get the
        // invalid-type text.
        return std::unexpected(invalid_args(command, key, invalid_type(v, "i32")));
    }
    // Reached only by an integer outside the i32 range: its type was right, its size was not.
    return std::unexpected(
        invalid_args(command, key, "invalid value: " + unexpected_value(v) + ", expected i32"));
}

std::expected<bool, std::string> read_bool(const CommandCall& call, std::string_view command,
                                           std::string_view key) {
    const auto value = argument(call, command, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_boolean()) {
        return std::unexpected(invalid_args(command, key, invalid_type(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

// The handle comes from the call itself and never from the payload, so this reader has no failure
// case.
AppHandle& read_app(const CommandCall& call) {
    return call.app();
}

}  // namespace halvoren::platform::webshell
