// The account's recent threat alerts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"

namespace halvoren::threats {

struct Alert {
    std::int32_t id = 0;
    std::string severity;
    std::string message;
    std::optional<std::string> file_path;
    std::string created_at;
};

// One alert from one element of the back-end's list; nothing when the element is not an
// object with an integer id, which leaves it out of the list.
std::optional<Alert> read_alert(const platform::json::Value& element);

// {"id", "severity", "message", "file_path" (string or null), "created_at"}, in that order.
platform::json::Value write_alert(const Alert& alert);

// The list as the back-end sends it for this limit: neither cut to the limit nor sorted.
std::expected<std::vector<Alert>, std::string> get_alerts(const backend::BackendConfig& config,
                                                          const backend::TokenState& tokens,
                                                          std::int32_t limit);

}  // namespace halvoren::threats
