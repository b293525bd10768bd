// Texts for failed system calls.
#pragma once

#include <string>

namespace halvoren::platform::os {

// "{message} (os error {code})": the system's message for errnum, then the code.
std::string error_text(int errnum);

}  // namespace halvoren::platform::os
