/*
 * Builds the running program's context from the compiled back-end, real sleeps and the process's
 * tunnel environment; it holds state by reference, so that state must outlive the context.
 */
#include "lib/command_context.h"

namespace halvoren::lib {

CommandContext process_command_context(AppState& state) {
    return {
        .backend = backend::compiled_backend(),
        .pause = platform::os::sleep_for,
        .tunnel = vpn::process_tunnel_environment(),
        .state = state,
    };
}

}  // namespace halvoren::lib
