// The command dispatcher: the one road from the page to the program's native commands.
#pragma once

#include "lib/command_context.h"
#include "platform/webshell/command_call.h"

namespace halvoren::lib {

// Matches the call's name against the command table, reads its arguments in order, runs
// the command and answers the call once. False when no command has that name: the shell
// then answers "Command {name} not found".
bool handle_command(const CommandContext& context, platform::webshell::CommandCall& call);

// The arm of `hide_window`: reads `app`, hides the window, answers the call.
void dispatch_hide_window(platform::webshell::CommandCall& call);

}  // namespace halvoren::lib
