/*
 * Fetches the account's plan with one authenticated GET. Any field the reply does not yield keeps
 * its SubscriptionInfo default, so a reply of {} reads as tier "free" and active.
 * write_subscription_info writes the record back as JSON for the page.
 */
#include "backend/subscription.h"

#include "backend/backend_request.h"

namespace halvoren::backend {

namespace json = platform::json;

std::expected<SubscriptionInfo, std::string> get_subscription(const BackendConfig& config,
                                                              const TokenState& tokens) {
    auto reply = get_json(config, tokens, "/api/v1/shopify/subscription", {},
                          "Failed to fetch subscription", "Failed to parse subscription");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    SubscriptionInfo info;
    info.tier = json::get_string(*reply, "tier").value_or(info.tier);
    info.is_active = json::get_bool(*reply, "is_active").value_or(info.is_active);
    return info;
}

json::Value write_subscription_info(const SubscriptionInfo& info) {
    json::Value value = json::Value::object();
    value["tier"] = info.tier;
    value["is_active"] = info.is_active;
    return value;
}

}  // namespace halvoren::backend
