// The messages of the bridge between the page script and the shell.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/webshell/command_call.h"

namespace halvoren::platform::webshell {

// Bigger or deeper messages are refused before they are parsed.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t max_message_depth = 64;

// One call as the page script sends it: the JSON text
// {"key": string, "cmd": string, "args": value} or {"key", "cmd", "bytes": [0..255, ...]}.
struct BridgeMessage {
    std::string key;
    std::string command;
    Payload payload;
};

// The call, or why the text is no call.
std::expected<BridgeMessage, std::string> decode_message(std::string_view text);

// The answer the page script settles its promise with: "1" and the reply's JSON text, or
// "0" and the rejection's JSON text.
std::string encode_answer(bool resolved, std::string_view json_text);

// Compares two keys in time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace halvoren::platform::webshell
