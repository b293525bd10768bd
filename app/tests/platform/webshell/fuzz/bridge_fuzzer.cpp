// libFuzzer target: whatever a page posts on the bridge goes through the message decoder
// and, when it decodes, through every argument reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/webshell/bridge_message.h"
#include "platform/webshell/command_call.h"

namespace webshell = halvoren::platform::webshell;

namespace {

// Unlike the unit-test stub, tray creation here returns an empty, successful status.
class NoApp final : public webshell::AppHandle {
  public:
    webshell::Window* get_window(std::string_view) override { return nullptr; }
    webshell::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
    webshell::Status create_tray(webshell::TrayDescription) override { return {}; }
    void exit(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = webshell::decode_message(text);
    if (!message) {
        return 0;
    }
    NoApp app;
    webshell::CommandCall call(message->command, std::move(message->payload), app, nullptr);
    // The page chooses the keys too: read every key it sent, and one it did not.
    std::vector<std::string> keys{"path"};
    // Only an object payload contributes its keys; a bytes payload or any other JSON value leaves
    // just "path".
    if (const auto* args = std::get_if<halvoren::platform::json::Value>(&call.payload());
        args != nullptr && args->is_object()) {
        for (const auto& [key, value] : args->items()) {
            keys.push_back(key);
        }
    }
    for (const std::string& key : keys) {
        // Every key goes through all three readers whatever the others return. Each failure is
        // passed to reject, so one call may be rejected several times before it is resolved.
        const auto text_value = webshell::read_string(call, message->command, key);
        const auto number = webshell::read_i32(call, message->command, key);
        const auto flag = webshell::read_bool(call, message->command, key);
        if (!text_value) {
            call.reject(text_value.error());
        }
        if (!number) {
            call.reject(number.error());
        }
        if (!flag) {
            call.reject(flag.error());
        }
    }
    // Resolves with the dumped JSON payload, or with a default Value when the payload is bytes.
    call.resolve(halvoren::platform::json::dump(
        std::holds_alternative<halvoren::platform::json::Value>(call.payload())
            ? std::get<halvoren::platform::json::Value>(call.payload())
            : halvoren::platform::json::Value()));
    return 0;
}
