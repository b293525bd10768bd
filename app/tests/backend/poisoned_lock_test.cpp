// A poisoned token lock: every operation reports it, the token is kept, and the program
// goes on.
#include "backend/login.h"
#include "backend/subscription.h"
#include "support/backend_fixture.h"
#include "support/guarded_state.h"

namespace backend = halvoren::backend;
using halvoren::state::testing::Peek;
using halvoren::state::testing::poison;
using halvoren::test_support::BackendTest;
using halvoren::test_support::reply;

namespace {

// The expected text: the token lock prefix followed by the poison description.
const std::string poisoned = "Token lock poisoned: poisoned lock: another task failed inside";

// Collapses a result to "<succeeded>" or its error text, so outcomes compare as plain strings.
template <typename T>
std::string outcome(const std::expected<T, std::string>& result) {
    return result ? std::string("<succeeded>") : result.error();
}

class PoisonedTokenLock : public BackendTest {
  protected:
    // Stores "old" before poisoning, so the tests can check that the poisoned lock still holds it.
    void SetUp() override {
        sign_in_as("old");
        poison(tokens);
    }
};

TEST_F(PoisonedTokenLock, EveryOperationReportsItAndKeepsTheToken) {
    server.reply("GET", "/api/v1/shopify/subscription", reply(200, "{}"));
    EXPECT_EQ(backend::token_lock_error(), poisoned);
    // Asked twice: the lock never heals.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(outcome(backend::logout(tokens)), poisoned);
        EXPECT_EQ(outcome(backend::require_token(tokens)), poisoned);
        EXPECT_EQ(outcome(backend::get_subscription(config, tokens)), poisoned);
    }
    // The authenticated commands must report the poisoned lock before sending anything.
    EXPECT_TRUE(server.received().empty()) << "an authenticated command sent a request";
    EXPECT_EQ(Peek::value(tokens), "old");
}

// login sends its request first and meets the lock only when storing the token from a 200 reply. A
// 401 returns its usual error without touching the lock.
TEST_F(PoisonedTokenLock, SignInMeetsItOnlyAfterASuccessfulReply) {
    server.reply("POST", "/api/v1/auth/login", reply(200, R"({"access_token":"new"})"));
    EXPECT_EQ(outcome(backend::login(config, tokens, "a@b.c", "pw")), poisoned);
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(Peek::value(tokens), "old");

    server.handle("POST", "/api/v1/auth/login", [](const auto&) { return reply(401, "no"); });
    EXPECT_EQ(outcome(backend::login(config, tokens, "a@b.c", "pw")), "Login failed (401): no");
}

}  // namespace
