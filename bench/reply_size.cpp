// get_subscription against replies of 1 GiB: how far the peak memory of the process grows
// while the client reads them, with the length given up front and without one (chunked).
//
// Usage: halvoren_reply_bench [rounds, default 3]
// The back-end runs in a child process, so the figures of this process are the client's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/backend_config.h"
#include "backend/subscription.h"
#include "backend/token_state.h"
#include "bench/child_backend.h"
#include "devtools/backend/test_backend.h"
#include "platform/http/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvoren::devtools::ScriptedReply;
using halvoren::devtools::TestBackend;

constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint64_t limit = halvoren::platform::http::max_body_bytes;

// {"tier":"pro"} and blanks after it, total bytes in all.
ScriptedReply padded(std::uint64_t total, bool chunked) {
    ScriptedReply reply;
    reply.body = R"({"tier":"pro"})";
    reply.filler_bytes = total - reply.body.size();
    reply.chunked = chunked;
    return reply;
}

struct Scenario {
    const char* name;
    const char* path;
    ScriptedReply reply;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<Scenario> scenarios = {
        {"1 GiB, Content-Length", "/gib-length", padded(gib, false)},
        {"1 GiB, chunked", "/gib-chunked", padded(gib, true)},
    };
    const halvoren::bench::ChildBackend backend([&](TestBackend& server) {
        ScriptedReply small;
        small.body = R"({"tier":"pro"})";
        server.reply("GET", "/warm/api/v1/shopify/subscription", small);
        for (const auto& s : scenarios) {
            server.reply("GET", std::string(s.path) + "/api/v1/shopify/subscription", s.reply);
        }
    });
    halvoren::backend::TokenState tokens;
    if (!tokens.replace("bench-token")) {
        return 1;
    }
    const auto config_at = [&](const std::string& prefix) {
        return halvoren::backend::BackendConfig{
            .base_url = backend.base_url() + prefix,
            .client = {.timeout = std::chrono::seconds(60),
                       .extra_ca_file = TestBackend::certificate_file()}};
    };
    // Library and TLS set-up belong to the baseline, not to the reply.
    if (!halvoren::backend::get_subscription(config_at("/warm"), tokens)) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    std::printf("body limit: %llu MiB; %d rounds each, largest growth and median time\n",
                static_cast<unsigned long long>(limit >> 20), rounds);
    for (const auto& s : scenarios) {
        long growth_kib = 0;
        std::vector<double> times;
        std::string outcome;
        for (int round = 0; round < rounds; ++round) {
            const long rss_before = halvoren::bench::status_kib("VmRSS");
            halvoren::bench::reset_peak();
            const auto start = Clock::now();
            const auto result = halvoren::backend::get_subscription(config_at(s.path), tokens);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            growth_kib = std::max(growth_kib, halvoren::bench::status_kib("VmHWM") - rss_before);
            if (result) {
                std::fprintf(stderr, "%s: read whole\n", s.name);
                return 1;
            }
            outcome = result.error();
        }
        std::sort(times.begin(), times.end());
        std::printf("%-30s peak growth %6.1f MiB  %6.3f s  %s\n", s.name, growth_kib / 1024.0,
                    times[times.size() / 2], outcome.c_str());
    }
    return 0;
}
