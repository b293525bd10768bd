// One command call from the page, as the shell hands it to the program's handler.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.h"
#include "platform/webshell/app_handle.h"

namespace halvoren::platform::webshell {

// The arguments: as a rule the object of named arguments (an empty object when the page
// passed none); raw bytes when the page passed an array or a byte buffer instead.
using Payload = std::variant<json::Value, std::vector<std::uint8_t>>;

class CommandCall {
  public:
    // The responder takes the reply or the rejection, each as JSON text; it is called once.
    using Responder = std::function<void(bool resolved, std::string json_text)>;

    CommandCall(std::string name, Payload payload, AppHandle& app, Responder responder)
        : name_(std::move(name)),
          payload_(std::move(payload)),
          app_(&app),
          responder_(std::move(responder)) {}

    CommandCall(CommandCall&&) = default;
    CommandCall& operator=(CommandCall&&) = default;

    std::string_view name() const { return name_; }
    const Payload& payload() const { return payload_; }
    AppHandle& app() const { return *app_; }
    bool answered() const { return answered_; }

    // Answers with a reply (a JSON text). Later answers are dropped.
    void resolve(std::string json_text) { answer(true, std::move(json_text)); }
    // Answers with a rejection (a JSON value; every rejection of ours is a string).
    void reject(const json::Value& value) { answer(false, json::dump(value)); }

  private:
    void answer(bool resolved, std::string json_text) {
        if (answered_) {
            return;
        }
        answered_ = true;
        if (responder_) {
            responder_(resolved, std::move(json_text));
        }
    }

    std::string name_;
    Payload payload_;
    AppHandle* app_;
    Responder responder_;
    bool answered_ = false;
};

// The command handler: true when it knew the name and answered the call; false when the
// name matched nothing, and the shell answers "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall&)>;

// Argument readers. Each fails with the shell's text:
// "invalid args `{key}` for command `{command}`: {cause}".
std::expected<std::string, std::string> read_string(const CommandCall& call,
                                                    std::string_view command, std::string_view key);
std::expected<std::int32_t, std::string> read_i32(const CommandCall& call, std::string_view command,
                                                  std::string_view key);
std::expected<bool, std::string> read_bool(const CommandCall& call, std::string_view command,
                                           std::string_view key);
// The application handle never comes from the arguments, and reading it never fails.
AppHandle& read_app(const CommandCall& call);

}  // namespace halvoren::platform::webshell
