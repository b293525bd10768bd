/*
 * Converts the three alert counts between the stats reply and ThreatStats.
 */
#include "threats/threat_stats.h"

namespace halvoren::threats {

namespace json = platform::json;

// Each key is read on its own, so a partial reply still keeps the counts it has; for example,
// {"total_alerts":5} gives 5, 0, 0.
ThreatStats read_threat_stats(const json::Value& reply) {
    return {
        .total_alerts = json::get_i32(reply, "total_alerts").value_or(0),
        .critical = json::get_i32(reply, "critical").value_or(0),
        .high = json::get_i32(reply, "high").value_or(0),
    };
}

json::Value write_threat_stats(const ThreatStats& stats) {
    json::Value out = json::Value::object();
    out["total_alerts"] = stats.total_alerts;
    out["critical"] = stats.critical;
    out["high"] = stats.high;
    return out;
}

}  // namespace halvoren::threats
