// What the commands are given: the state that outlives a call, and what they take from
// the process. Both are built once, at start-up; tests build their own.
#pragma once

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/os/sleep.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_state.h"

namespace halvoren::lib {

// The only state that outlives a command: the sign-in and the tunnel's record.
struct AppState {
    backend::TokenState tokens;
    vpn::VpnState vpn;
};

// Where the back-end is, how the scan pauses, the environment the tunnel commands read,
// and the state the commands share.
struct CommandContext {
    backend::BackendConfig backend;
    platform::os::Sleeper pause;
    vpn::TunnelEnvironment tunnel;
    AppState& state;
};

// The context of the running program: compiled settings, real sleeps, the process's
// environment, around the given state.
CommandContext process_command_context(AppState& state);

}  // namespace halvoren::lib
