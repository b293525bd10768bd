#include "elevation.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "platform/os/process.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

// pkexec's own exit codes, which the elevated run never uses: 126 when the authentication
// dialog was dismissed, 127 for every other way of not getting root rights.
constexpr int dismissed = 126;
constexpr int not_authorized = 127;

std::string first_line(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            return line;
        }
    }
    return {};
}

// What pkexec's refusal means for the user, told by its own words, since its exit code
// alone cannot tell a missing agent or daemon from a refusal.
std::string refusal(const std::string& said, const std::string& what) {
    const std::string not_done = "so the VPN was not " + what + "ed";
    if (said.find("Error creating textual authentication agent") != std::string::npos) {
        return "No polkit authentication agent is running to ask for the password, " + not_done +
               ": start the desktop's polkit authentication agent and try again";
    }
    if (said.find("Error getting authority") != std::string::npos) {
        return "polkit cannot be reached to ask for root rights, " + not_done +
               ": install polkitd (apt install polkitd) and check that the system bus runs";
    }
    if (said.find("Not authorized") != std::string::npos) {
        return "Root rights to " + what +
               " the VPN were refused: the password was wrong, or this user is not allowed to; "
               "try again, or ask an administrator";
    }
    const auto line = first_line(said);
    return "pkexec could not get root rights to " + what + " the VPN" +
           (line.empty() ? std::string() : ": " + line);
}

int fail(const std::string& why) {
    std::cerr << why << '\n';
    return 1;
}

}  // namespace

int run_elevated(const std::vector<std::string>& args, const std::string& what) {
    if (std::getenv("PKEXEC_UID") != nullptr) {
        // pkexec ran us and we are still not root: asking again would go round for ever.
        return fail("pkexec did not give the VPN tool root rights");
    }
    if (::access(pkexec_path, X_OK) != 0) {
        return fail("To " + what +
                    " the VPN, Halvoren needs root rights, and pkexec is not installed to ask "
                    "for them: install pkexec and polkitd (apt install pkexec polkitd)");
    }
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return fail("Cannot find the VPN tool's own program to run it with root rights");
    }
    std::vector<std::string> command = {std::string(self, static_cast<std::size_t>(length))};
    command.insert(command.end(), args.begin(), args.end());

    auto output = os::run_process(pkexec_path, command);
    if (!output) {
        return fail("Cannot run pkexec: " + output.error());
    }
    if (output->exit_code == dismissed) {
        return fail("Authentication was cancelled, so the VPN was not " + what + "ed");
    }
    if (output->exit_code == not_authorized) {
        return fail(refusal(output->standard_error, what));
    }
    std::cout << output->standard_output << std::flush;
    std::cerr << output->standard_error << std::flush;
    return output->exit_code.value_or(1);
}

}  // namespace halvoren::wireguard_tool
