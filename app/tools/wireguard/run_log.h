// wireguard.log in the state folder: for each run one heading line (when, what, for whom,
// how it ended), then what the commands it ran wrote. It holds no key, stays small, and the
// user the last run was for may read it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/process.h"
#include "state_folder.h"

namespace halvoren::wireguard_tool {

inline constexpr const char* log_file = "wireguard.log";

// The user a run of the tool is for.
struct RunUser {
    uid_t uid = 0;
    gid_t gid = 0;  // their own group, through which they read the log
    std::string name;
};

// The account of uid; an account that is not known gets root's group, so only root reads.
RunUser run_user(uid_t uid);

class RunLog {
  public:
    // A value that must never reach the log (nor a message made with hidden()).
    void hide(std::string_view secret);
    std::string hidden(std::string text) const;

    // A command and what it wrote, without the banner of wireguard-go.
    void command(const std::string& program, const std::vector<std::string>& args,
                 const platform::os::ProcessOutput& output);

    // Adds the run to the log: heading first, then the commands. The log is started afresh
    // for another user, and cut to its newest part once it grows large.
    void write(const StateFolder& folder, std::string_view action, const RunUser& user,
               std::string_view outcome) const;

  private:
    std::string body_;
    std::vector<std::string> secrets_;
};

}  // namespace halvoren::wireguard_tool
