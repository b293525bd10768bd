// One back-end command, get_subscription, against the local back-end on loopback, next to
// the least a client can do for the same exchange: a bare libcurl request on a fresh
// handle trusting the same certificate. Each iteration opens its own TLS connection, as
// every command call does.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <iostream>
#include <map>
#include <memory>

#include "backend/subscription.h"
#include "backend/token_state.h"
#include "devtools/backend/test_backend.h"

namespace {

using halvoren::devtools::ScriptedReply;
using halvoren::devtools::TestBackend;

// The route is registered on the back-end and requested by both benchmarks, so both fetch the same
// scripted body.
constexpr const char* path = "/api/v1/shopify/subscription";

TestBackend& server() {
    // The back-end is created on the first call and shared by both benchmarks; nothing shown
    // deletes it, so it stays up until the process exits.
    static TestBackend* backend = [] {
        TestBackend::Options options;
        options.record = false;
        auto* started = new TestBackend(options);
        ScriptedReply reply;
        reply.body = R"({"tier":"pro","is_active":true,"renews_at":"2027-01-05T03:05:05Z"})";
        reply.headers = {{"Content-Type", "application/json"}};
        // Every GET of path gets this same JSON reply.
        started->reply("GET", path, reply);
        return started;
    }();
    return *backend;
}

// The config and token are set up once, outside the loop, so only the get_subscription call is
// timed.
void command(benchmark::State& state) {
    halvoren::backend::BackendConfig config;
    config.base_url = server().base_url();
    config.client.extra_ca_file = TestBackend::certificate_file();
    halvoren::backend::TokenState tokens;
    (void)tokens.replace("bench-token");
    for (auto _ : state) {
        auto info = halvoren::backend::get_subscription(config, tokens);
        // The first failure marks the benchmark as errored and stops it, rather than timing failed
        // calls.
        if (!info) {
            state.SkipWithError(info.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(info->tier);
    }
}

// This is the libcurl write callback: each chunk is size * count bytes, appended to the string
// passed as CURLOPT_WRITEDATA. Returning the full count tells libcurl the whole chunk was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void bare_curl(benchmark::State& state) {
    std::string url = server().base_url() + path;
    std::string cert = TestBackend::certificate_file();
    for (auto _ : state) {
        // A fresh handle each iteration means each request makes its own connection and TLS
        // handshake.
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
        std::string body;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // The system CA folder plus the back-end's own certificate are trusted for the loopback
        // TLS connection.
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
        curl_easy_setopt(easy, CURLOPT_CAINFO, cert.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        CURLcode code = curl_easy_perform(easy);
        // The header list and handle are freed before the error check, so a failed iteration leaks
        // neither.
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            break;
        }
        benchmark::DoNotOptimize(body);
    }
}

// Real time is measured because most of each iteration is spent waiting on the server, not on the
// CPU.
BENCHMARK(command)->Name("get_subscription")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bare_curl)->Name("bare_libcurl")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console report, then the two medians side by side.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // function_name is the Name() given at registration, so the keys are
                // "get_subscription" and "bare_libcurl".
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto command = medians_.find("get_subscription");
        auto bare = medians_.find("bare_libcurl");
        // Median aggregates exist only with repetitions. For example, medians of 300 us and 240 us
        // print a ratio of 1.25.
        if (command == medians_.end() || bare == medians_.end()) {
            std::cout << "(run with --benchmark_repetitions=N to compare medians)\n";
            return;
        }
        std::cout << "median get_subscription: " << command->second << " us\n"
                  << "median bare libcurl:     " << bare->second << " us\n"
                  << "ratio:                   " << command->second / bare->second
                  << " (goal <= 1.5)\n";
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // libcurl is initialised once, before any benchmark creates a handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
