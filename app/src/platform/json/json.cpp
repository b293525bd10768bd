#include "platform/json/json.h"

namespace halvoren::platform::json {

std::expected<Value, std::string> parse(std::string_view text) {
    // The reader takes a NUL for the end of its input and would accept "123" followed by
    // anything. No JSON text holds a raw NUL: it is no blank and cannot stand in a string.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("a NUL byte is no JSON"));
    }
    try {
        // Non-negative integers parse as unsigned, so a signed integer zero was written
        // "-0": keep it as the floating-point minus zero it denotes, which is no integer.
        const Value::parser_callback_t minus_zero_is_a_float = [](int, Value::parse_event_t event,
                                                                  Value& parsed) {
            if (event == Value::parse_event_t::value && parsed.is_number_integer() &&
                !parsed.is_number_unsigned() && parsed.get<std::int64_t>() == 0) {
                parsed = -0.0;
            }
            return true;
        };
        return Value::parse(text.begin(), text.end(), minus_zero_is_a_float);
    } catch (const Value::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string dump(const Value& value) {
    // Invalid UTF-8 can only come from our own strings; replace it rather than throw.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::optional<std::int64_t> as_integer(const Value& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

std::int32_t low_32_bits(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

const Value* find(const Value& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> get_string(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<bool> get_bool(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::int32_t> get_i32(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    const auto i = as_integer(*v);
    if (!i) {
        return std::nullopt;
    }
    return low_32_bits(*i);
}

}  // namespace halvoren::platform::json
