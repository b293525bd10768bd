/*
 * Finds the tool named by tool_name in the environment's search folders and runs it with exactly
 * two arguments. It turns a missing program, a failed launch or an unsuccessful exit into an error
 * string.
 */
#include "platform/os/process.h"
#include "platform/os/program_search.h"
#include "platform/os/utf8.h"
#include "vpn/tunnel.h"

namespace halvoren::vpn {

std::expected<void, std::string> run_wireguard(const TunnelEnvironment& env,
                                               const std::string& first,
                                               const std::string& second) {
    const std::string run_error = "Failed to run wireguard.exe: ";
    const auto program = platform::os::find_program(tool_name, tool_search_folders(env));
    if (!program) {
        return std::unexpected(run_error + "program not found");
    }
    auto output = platform::os::run_process(*program, {first, second});
    if (!output) {
        return std::unexpected(run_error + output.error());
    }
    // A process that ran but reported failure is told apart from one that never started. Its
    // standard error is decoded lossily, so even invalid UTF-8 still yields text.
    if (!output->success()) {
        return std::unexpected("wireguard.exe failed: " +
                               platform::os::decode_utf8_lossy(output->standard_error));
    }
    return {};
}

}  // namespace halvoren::vpn
