/*
 * Turns a page's text message into a BridgeMessage and builds the text of an answer.
 * decode_message applies cheap size and depth limits before parsing. It then requires "key" and
 * "cmd" as strings and takes at most one of "args" or "bytes" as the payload. same_key compares
 * the message's key with the current one.
 */
#include "platform/webshell/bridge_message.h"

namespace halvoren::platform::webshell {

namespace {

// Deep nesting would make the JSON reader and writer recurse without bound.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    // Brackets inside strings, escaped quotes included, are skipped, and a stray closer never
    // takes depth below zero. With limit 2, ["[",[1]] peaks at depth 2 and passes.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const json::Value& list) {
    if (!list.is_array()) {
        return std::unexpected("bytes must be a list");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(list.size());
    for (const json::Value& element : list) {
        // Each element must be an unsigned number no greater than 255: [0, 255] gives two bytes,
        // while [256] or [-1] fails the whole message.
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) {
            return std::unexpected("bytes must be numbers from 0 to 255");
        }
        bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

std::expected<BridgeMessage, std::string> decode_message(std::string_view text) {
    if (text.size() > max_message_bytes) {
        return std::unexpected("message too large");
    }
    if (nested_deeper_than(text, max_message_depth)) {
        return std::unexpected("message nested too deeply");
    }
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected("message is no JSON text: " + parsed.error());
    }
    json::Value& root = *parsed;
    if (!root.is_object()) {
        return std::unexpected("message is no object");
    }
    auto key = json::get_string(root, "key");
    auto command = json::get_string(root, "cmd");
    if (!key || !command) {
        return std::unexpected("message lacks its key or command");
    }
    const json::Value* args = json::find(root, "args");
    const json::Value* bytes = json::find(root, "bytes");
    if (args != nullptr && bytes != nullptr) {
        return std::unexpected("message holds both arguments and bytes");
    }
    // With neither args nor bytes, the payload stays an empty object.
    BridgeMessage message{std::move(*key), std::move(*command), json::Value::object()};
    if (bytes != nullptr) {
        auto raw = read_bytes(*bytes);
        if (!raw) {
            return std::unexpected(raw.error());
        }
        message.payload = std::move(*raw);
    } else if (args != nullptr) {
        // The parsed root is discarded after this, so args is moved out rather than copied.
        message.payload = std::move(root["args"]);
    }
    return message;
}

// The first character tells the page how to settle: encode_answer(false, "\"x\"") gives 0"x", a
// rejection carrying the string x.
std::string encode_answer(bool resolved, std::string_view json_text) {
    std::string answer(resolved ? "1" : "0");
    answer.append(json_text);
    return answer;
}

// Differences are ORed over every byte, so the loop always runs the full length whatever position
// first differs; only a length mismatch returns early.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace halvoren::platform::webshell
