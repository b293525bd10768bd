// The command dispatcher: the one road from the page to the program's native commands.
#pragma once

#include "platform/webshell/command_call.h"

namespace halvoren::lib {

// Matches the call's name against the command table, reads its arguments, runs the
// command and answers the call. False when no command has that name: the shell then
// answers "Command {name} not found".
bool handle_command(platform::webshell::CommandCall& call);

}  // namespace halvoren::lib
