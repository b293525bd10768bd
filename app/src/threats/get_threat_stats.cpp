/*
 * Fetches the alert counts from the stats endpoint without query parameters and reads them with
 * read_threat_stats.
 */
#include "backend/backend_request.h"
#include "threats/threat_stats.h"

namespace halvoren::threats {

std::expected<ThreatStats, std::string> get_threat_stats(const backend::BackendConfig& config,
                                                         const backend::TokenState& tokens) {
    auto reply = backend::get_json(config, tokens, "/api/v1/agent/stats", {},
                                   "Failed to fetch threat stats", "Failed to parse stats");
    // Any request or parse failure returns get_json's error text unchanged.
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return read_threat_stats(*reply);
}

}  // namespace halvoren::threats
