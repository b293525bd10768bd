// Getting root rights the desktop way: the tool runs itself again through pkexec, under
// the polkit action com.halvoren.app.tunnel, and passes on what that run said.
#pragma once

#include <string>
#include <vector>

namespace halvoren::wireguard_tool {

// pkexec is taken from this fixed place only: it is setuid root, and a PATH entry must not
// stand in for it.
inline constexpr const char* pkexec_path = "/usr/bin/pkexec";

// Runs this program with args through pkexec and returns the exit code to end with.
// what: "connect" or "disconnect", for the message when no root rights can be had.
int run_elevated(const std::vector<std::string>& args, const std::string& what);

}  // namespace halvoren::wireguard_tool
