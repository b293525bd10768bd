// A 1 GiB file sent as a multipart part over loopback: the time, and how much the peak
// memory of the process (client and local back-end together) grows while it goes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "devtools/backend/test_backend.h"
#include "platform/http/http_client.h"
#include "platform/os/file.h"

namespace {

namespace http = halvoren::platform::http;
using halvoren::devtools::TestBackend;

// 1 GiB, that is 2^30 bytes; ftruncate gives the file this size without writing data, so it reads
// back as zeros.
constexpr std::uint64_t file_size = 1ull << 30;

// ru_maxrss is the resident-memory high-water mark of the whole process, in KiB on Linux, and it
// is never reset; growth can therefore only be seen as the rise of this peak between two readings.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void upload_1gib(benchmark::State& state) {
    TestBackend::Options options;
    options.keep_body_bytes = 4096;  // the part's headers, not its content
    TestBackend server(options);
    halvoren::devtools::ScriptedReply accepted;
    accepted.body = R"({"id":"job-1"})";
    server.reply("POST", "/api/v1/scan/file", accepted);

    auto path = std::filesystem::temp_directory_path() /
                ("halvoren-upload-bench-" + std::to_string(::getpid()));
    // O_TRUNC empties any earlier file of this name, so the ftruncate below sets its size from
    // zero.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(file_size)) != 0) {
        state.SkipWithError("cannot make the file");
        return;
    }
    ::close(fd);
    auto file = halvoren::platform::os::ReadableFile::open(path);
    if (!file) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    auto client = http::Client::build(
        {.timeout = std::chrono::seconds(60), .extra_ca_file = TestBackend::certificate_file()});
    http::Request request;
    request.method = "POST";
    request.url = server.base_url() + "/api/v1/scan/file";
    request.bearer_token = "bench-token";
    request.file_part = http::FilePart{.field_name = "file",
                                       .file_name = "big.bin",
                                       .content_type = "application/octet-stream",
                                       .file = &*file};
    // The baseline is read after the server, the file and the client exist, so only memory reached
    // while sending counts as growth.
    long before = peak_rss_kib();
    for (auto _ : state) {
        auto response = client->send(request);
        if (!response || response->status() != 200) {
            state.SkipWithError(response ? "unexpected status" : response.error().text().c_str());
            break;
        }
    }
    // Because the peak only rises, this is the largest amount above the earlier peak over all
    // three iterations, not the amount of one iteration.
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024;
    // body_size counts every byte the server read, although only 4096 were kept, so this shows the
    // whole multipart body: the file plus part headers and boundaries.
    state.counters["received_MiB"] =
        static_cast<double>(server.received().back().body_size) / (1 << 20);
    // Counts the file bytes only, not the multipart framing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    std::filesystem::remove(path);
}

// Real time is measured because the work happens on the server's threads and in waits for I/O,
// which the CPU time of the benchmark thread would not show.
BENCHMARK(upload_1gib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
