// The access given to a file or folder we create.
#pragma once

namespace halvoren::platform::os {

// Permission bits in the octal form every caller knows (0600: the owner reads and writes,
// no one else anything); each platform carries them out with its own access rules.
using Permissions = unsigned;

}  // namespace halvoren::platform::os
