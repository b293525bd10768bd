// The command dispatcher: the one road from the page to the program's native commands.
#pragma once

#include "backend/backend_config.h"
#include "platform/os/sleep.h"
#include "platform/webshell/command_call.h"
#include "vpn/tunnel.h"

namespace halvoren::lib {

// What the commands take from the process: where the back-end is, how the scan pauses,
// and the environment the tunnel commands read. Tests pass their own.
struct CommandContext {
    backend::BackendConfig backend;
    platform::os::Sleeper pause;
    vpn::TunnelEnvironment tunnel;
};

// The context of the running program: compiled settings, real sleeps, the process's
// environment.
CommandContext process_command_context();

// Matches the call's name against the command table, reads its arguments in order, runs
// the command and answers the call once. False when no command has that name: the shell
// then answers "Command {name} not found".
bool dispatch_command(const CommandContext& context, platform::webshell::CommandCall& call);

// The shell's command handler: dispatch_command with the process's context.
bool handle_command(platform::webshell::CommandCall& call);

// The arm of `hide_window`: reads `app`, hides the window, answers the call.
void dispatch_hide_window(platform::webshell::CommandCall& call);

}  // namespace halvoren::lib
