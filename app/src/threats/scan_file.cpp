/*
 * Scans one local file in the cloud. It checks the token, opens the file, and uploads it as a
 * one-part form to get a job id, then polls the job until it leaves pending or running. The same
 * client serves the upload and every poll. The upload borrows the token, and the poll request then
 * takes it by move, so the upload must come first.
 */
#include "threats/scan_file.h"

#include <chrono>
#include <string_view>

#include "backend/backend_request.h"
#include "backend/token_state.h"
#include "platform/http/http_client.h"
#include "platform/http/url.h"
#include "platform/os/file.h"
#include "threats/file_name.h"

namespace halvoren::threats {

namespace http = platform::http;
namespace json = platform::json;
namespace os = platform::os;

namespace {

// Thirty attempts with a two-second pause before each make up the 60 seconds in the timeout text:
// 30 × 2 000 ms = 60 s.
constexpr int poll_attempts = 30;
constexpr std::chrono::milliseconds poll_pause{2'000};

// Sends the file as the one part of the form and returns the job id of the reply. The
// file is closed when the upload is over.
std::expected<std::string, std::string> upload(http::Client& client,
                                               const backend::BackendConfig& config,
                                               const std::string& token, os::ReadableFile file,
                                               std::string file_name) {
    http::Request request = backend::endpoint_request(config, "POST", "/api/v1/scan/file", token);
    request.file_part = http::FilePart{
        .field_name = "file",
        .file_name = std::move(file_name),
        .content_type = "application/octet-stream",
        .file = &file,
    };
    // The body is kept on a failed status so that quoted_body can put the back-end's reply into
    // the error text.
    request.keep_body_on_failure = true;
    auto response = backend::send(client, request, "Upload failed");
    if (!response) {
        return std::unexpected(response.error());
    }
    // The request went through but its status was not a success; the error joins status_error's
    // text and the quoted body with ": ".
    if (!response->success()) {
        return std::unexpected(backend::status_error("Scan upload failed", response->status()) +
                               ": " + backend::quoted_body(response->text().value_or("")));
    }
    auto reply = response->json();
    if (!reply) {
        return std::unexpected("Failed to parse upload response: " + reply.error().text());
    }
    // A string `id`, else a string `job_id`; an `id` of another type does not count.
    if (auto id = json::get_string(*reply, "id")) {
        return std::move(*id);
    }
    if (auto id = json::get_string(*reply, "job_id")) {
        return std::move(*id);
    }
    return std::unexpected(std::string("Upload response missing job id"));
}

}  // namespace

std::expected<ScanResult, std::string> scan_file(const backend::BackendConfig& config,
                                                 const backend::TokenState& tokens,
                                                 const std::string& path,
                                                 const os::Sleeper& pause) {
    // A missing token fails before the file is opened or any client is built.
    auto token = backend::require_token(tokens);
    if (!token) {
        return std::unexpected(token.error());
    }

    // Opened and checked now, so a bad path fails before anything is sent; the bytes are
    // streamed from disk during the upload, which keeps memory flat for large files.
    auto file = os::ReadableFile::open(path);
    if (!file) {
        return std::unexpected("Failed to read file '" + path + "': " + file.error());
    }
    // The client is built with config.scan_timeout and is reused for the upload and for every
    // poll.
    auto client = backend::build_client(config, config.scan_timeout);
    if (!client) {
        return std::unexpected(client.error());
    }

    // The name comes from path under the running platform's rules; the file is moved in, so upload
    // owns it from here on.
    auto id = upload(*client, config, *token, std::move(*file), upload_file_name(path));
    if (!id) {
        return std::unexpected(id.error());
    }

    // The poll request is built once, with the job id encoded as a single path segment, and is
    // resent on every attempt.
    const http::Request poll = backend::endpoint_request(
        config, "GET", "/api/v1/scan/" + http::encode_path_segment(*id), std::move(*token));
    for (int attempt = 1; attempt <= poll_attempts; ++attempt) {
        // The pause also comes before the first poll, so even a job that finishes at once takes at
        // least 2 s.
        pause(poll_pause);
        auto polled = backend::send(*client, poll, "Poll request failed");
        if (!polled) {
            return std::unexpected(polled.error());
        }
        // A non-success status is treated like a pending job and uses up an attempt; only a
        // transport failure or unparsable JSON ends polling early.
        if (!polled->success()) {
            continue;
        }
        auto reply = polled->json();
        if (!reply) {
            return std::unexpected("Failed to parse poll response: " + reply.error().text());
        }
        // A reply without a string status counts as pending; any other status text ends polling
        // and is read as the verdict.
        std::string status = json::get_string(*reply, "status").value_or("pending");
        if (status == "pending" || status == "running") {
            continue;
        }
        return read_scan_result(*reply, std::move(status));
    }
    // Reached only when all 30 polls found the job unfinished or got a non-success status.
    return std::unexpected(std::string("Scan timed out after 60 seconds"));
}

}  // namespace halvoren::threats
