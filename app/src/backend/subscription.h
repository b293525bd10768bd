// The plan of the signed-in account.
#pragma once

#include <expected>
#include <string>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"

namespace halvoren::backend {

struct SubscriptionInfo {
    std::string tier = "free";
    bool is_active = true;
};

std::expected<SubscriptionInfo, std::string> get_subscription(const BackendConfig& config,
                                                              const TokenState& tokens);

// {"tier":…,"is_active":…}, in that order.
platform::json::Value write_subscription_info(const SubscriptionInfo& info);

}  // namespace halvoren::backend
