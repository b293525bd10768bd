/*
 * Fetches the account's alerts, sending the limit as a query parameter, and reads the reply's
 * alerts list element by element through read_alert.
 */
#include <string>

#include "backend/backend_request.h"
#include "threats/alerts.h"

namespace halvoren::threats {

std::expected<std::vector<Alert>, std::string> get_alerts(const backend::BackendConfig& config,
                                                          const backend::TokenState& tokens,
                                                          std::int32_t limit) {
    auto reply = backend::get_json(config, tokens, "/api/v1/agent/alerts",
                                   {{"limit", std::to_string(limit)}}, "Failed to fetch alerts",
                                   "Failed to parse alerts");
    // A failed request or unparsable body returns get_json's error text unchanged.
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // Elements that read_alert rejects are left out; the others keep the back-end's order.
    return backend::read_list(*reply, "alerts", read_alert);
}

}  // namespace halvoren::threats
