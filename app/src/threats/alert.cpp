/*
 * Converts alerts between the back-end's JSON elements and Alert, filling in defaults for missing
 * fields on the way in.
 */
#include "threats/alerts.h"

namespace halvoren::threats {

namespace json = platform::json;

std::optional<Alert> read_alert(const json::Value& element) {
    const auto id = json::get_i32(element, "id");
    // Only the id is required; otherwise severity falls back to medium, message to Unknown alert,
    // and created_at to an empty string.
    if (!id) {
        return std::nullopt;
    }
    return Alert{
        .id = *id,
        .severity = json::get_string(element, "severity").value_or("medium"),
        .message = json::get_string(element, "message").value_or("Unknown alert"),
        .file_path = json::get_string(element, "file_path"),
        .created_at = json::get_string(element, "created_at").value_or(""),
    };
}

json::Value write_alert(const Alert& alert) {
    json::Value out = json::Value::object();
    out["id"] = alert.id;
    out["severity"] = alert.severity;
    out["message"] = alert.message;
    // A missing path is written as JSON null rather than left out, so the key is always present.
    out["file_path"] = alert.file_path ? json::Value(*alert.file_path) : json::Value(nullptr);
    out["created_at"] = alert.created_at;
    return out;
}

}  // namespace halvoren::threats
