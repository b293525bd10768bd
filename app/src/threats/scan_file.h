// The cloud scan of one local file: upload, then poll for the verdict.
#pragma once

#include <expected>
#include <string>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"
#include "platform/os/sleep.h"

namespace halvoren::threats {

struct ScanResult {
    std::string threat_level;
    double score = 0;
    std::string status;
};

// The verdict of a finished job's poll reply whose status text is status.
ScanResult read_scan_result(const platform::json::Value& reply, std::string status);

// {"threat_level", "score", "status"}, in that order.
platform::json::Value write_scan_result(const ScanResult& result);

// Uploads the file at path (exactly as given) and polls the job up to 30 times, calling
// pause(2 s) before each poll. The file is streamed from disk, not held in memory.
std::expected<ScanResult, std::string> scan_file(const backend::BackendConfig& config,
                                                 const backend::TokenState& tokens,
                                                 const std::string& path,
                                                 const platform::os::Sleeper& pause);

}  // namespace halvoren::threats
