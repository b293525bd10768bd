// JSON reading and writing for replies, request bodies and the bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvoren::platform::json {

// Objects keep their keys in insertion order, so records are written in a fixed order.
using Value = nlohmann::ordered_json;

// Parses one whole JSON text. The error is the reader's own message.
std::expected<Value, std::string> parse(std::string_view text);

// Compact text: no blanks, UTF-8 left unescaped, only the quotation mark, the backslash
// and U+0000..U+001F escaped.
std::string dump(const Value& value);

// A JSON number written without fraction or exponent, within the signed 64-bit range.
// -0 is no integer: parse() reads it as the floating-point minus zero.
std::optional<std::int64_t> as_integer(const Value& value);

// The low 32 bits of an integer, read as a signed 32-bit value (4294967297 gives 1).
std::int32_t low_32_bits(std::int64_t value);

// Lenient look-ups: a field counts only in an object and only with the expected type.
const Value* find(const Value& object, std::string_view key);
std::optional<std::string> get_string(const Value& object, std::string_view key);
std::optional<bool> get_bool(const Value& object, std::string_view key);
// An integer field by the integer rule, cut to 32 bits.
std::optional<std::int32_t> get_i32(const Value& object, std::string_view key);

}  // namespace halvoren::platform::json
