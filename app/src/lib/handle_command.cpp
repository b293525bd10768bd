#include "lib/handle_command.h"

namespace halvoren::lib {

bool handle_command(platform::webshell::CommandCall& call) {
    (void)call;
    return false;
}

}  // namespace halvoren::lib
