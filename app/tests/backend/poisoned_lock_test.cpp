// A poisoned lock stays poisoned for the rest of the process, so each check runs in a
// child process of its own.
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "backend/login.h"
#include "backend/subscription.h"
#include "backend_fixture.h"

namespace backend = halvoren::backend;
using halvoren::devtools::TestBackend;
using halvoren::testing::config_for;
using halvoren::testing::reply;

namespace {

const std::string poisoned = "Token lock poisoned: poisoned lock: another task failed inside";

void poison_holding(const char* token) {
    (void)backend::token_state().replace(token);
    try {
        backend::token_state().with_lock([](std::optional<std::string>&) {
            throw std::runtime_error("failed while holding the lock");
        });
    } catch (const std::runtime_error&) {
    }
}

// Exits 0 when every operation answers with the poisoned text, as it should.
[[noreturn]] void check_poisoned_operations() {
    TestBackend server;
    server.reply("POST", "/api/v1/auth/login", reply(200, R"({"access_token":"new"})"));
    server.reply("GET", "/api/v1/shopify/subscription", reply(200, "{}"));
    auto config = config_for(server.base_url());
    poison_holding("old");

    int faults = 0;
    auto expect = [&](const std::string& what, const std::string& got) {
        if (got != poisoned) {
            std::cerr << what << " gave: " << got << "\n";
            ++faults;
        }
    };
    auto logout = backend::logout();
    expect("logout", logout ? "success" : logout.error());
    auto token = backend::require_token();
    expect("require_token", token ? "token " + *token : token.error());
    auto subscription = backend::get_subscription(config);
    expect("get_subscription", subscription ? "success" : subscription.error());
    if (!server.received().empty()) {
        std::cerr << "get_subscription sent a request\n";
        ++faults;
    }
    // The sign-in meets the lock only after a successful reply.
    auto login = backend::login(config, "a@b.c", "pw");
    expect("login", login ? "success" : login.error());
    if (server.received().size() != 1) {
        std::cerr << "login sent " << server.received().size() << " requests\n";
        ++faults;
    }
    server.handle("POST", "/api/v1/auth/login", [](const auto&) { return reply(401, "no"); });
    auto refused = backend::login(config, "a@b.c", "pw");
    if (refused || refused.error() != "Login failed (401): no") {
        std::cerr << "refused login gave: " << (refused ? "success" : refused.error()) << "\n";
        ++faults;
    }
    std::exit(faults == 0 ? 0 : 1);
}

}  // namespace

TEST(PoisonedTokenLock, EveryOperationReportsItAndTheProgramGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_poisoned_operations(), ::testing::ExitedWithCode(0), "");
}
