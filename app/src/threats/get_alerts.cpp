#include <string>

#include "backend/backend_request.h"
#include "threats/alerts.h"

namespace halvoren::threats {

namespace json = platform::json;

namespace {

// An object's `alerts` array, else the reply itself when it is an array, else nothing.
const json::Value* alert_list(const json::Value& reply) {
    if (const json::Value* alerts = json::find(reply, "alerts"); alerts && alerts->is_array()) {
        return alerts;
    }
    return reply.is_array() ? &reply : nullptr;
}

}  // namespace

std::expected<std::vector<Alert>, std::string> get_alerts(const backend::BackendConfig& config,
                                                          std::int32_t limit) {
    auto reply =
        backend::get_json(config, "/api/v1/agent/alerts", {{"limit", std::to_string(limit)}},
                          "Failed to fetch alerts", "Failed to parse alerts");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    std::vector<Alert> alerts;
    if (const json::Value* list = alert_list(*reply)) {
        alerts.reserve(list->size());
        for (const json::Value& element : *list) {
            if (auto alert = read_alert(element)) {
                alerts.push_back(std::move(*alert));
            }
        }
    }
    return alerts;
}

}  // namespace halvoren::threats
