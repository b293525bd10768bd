#include "threats/scan_file.h"

namespace halvoren::threats {

namespace json = platform::json;

ScanResult read_scan_result(const json::Value& reply, std::string status) {
    // `score` is only a fallback for a reply without the key `ml_score`: an `ml_score` of
    // the wrong type still wins, and gives 0.
    const json::Value* score = json::find(reply, "ml_score");
    if (score == nullptr) {
        score = json::find(reply, "score");
    }
    return {
        .threat_level = json::get_string(reply, "threat_level").value_or("unknown"),
        .score = score != nullptr && score->is_number() ? score->get<double>() : 0.0,
        .status = std::move(status),
    };
}

json::Value write_scan_result(const ScanResult& result) {
    json::Value out = json::Value::object();
    out["threat_level"] = result.threat_level;
    out["score"] = result.score;
    out["status"] = result.status;
    return out;
}

}  // namespace halvoren::threats
