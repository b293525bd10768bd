// The account's alert counts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"

namespace halvoren::threats {

struct ThreatStats {
    std::int32_t total_alerts = 0;
    std::int32_t critical = 0;
    std::int32_t high = 0;
};

// Each count from the reply's integer of that key cut to 32 bits; 0 when it is no integer.
ThreatStats read_threat_stats(const platform::json::Value& reply);

// {"total_alerts", "critical", "high"}, in that order.
platform::json::Value write_threat_stats(const ThreatStats& stats);

std::expected<ThreatStats, std::string> get_threat_stats(const backend::BackendConfig& config,
                                                         const backend::TokenState& tokens);

}  // namespace halvoren::threats
