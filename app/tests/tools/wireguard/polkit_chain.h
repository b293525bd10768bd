// The real polkit chain a normal user's run goes through, inside the tests' own mount
// namespace: the build installed by `cmake --install --prefix /usr/local` into a staging
// root, that root's /usr/local and polkit actions bound over the system's, a private system
// bus at /run/dbus/system_bus_socket (our /run is private), the real polkitd, and a rule in
// a private /etc/polkit-1/rules.d whose answer the test sets. Nothing of the machine's own
// /usr, /etc or /run is changed: the mounts and daemons go with the namespace.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "support/temp_folder.h"

namespace halvoren::tunnel_test {

// Where the staged install puts the tool, and so the path our action names.
inline constexpr const char* installed_tool =
    "/usr/local/" HALVOREN_INSTALL_LIBDIR "/halvoren/wireguard.exe";
inline constexpr uid_t nobody = 65534;
// Debian's PATH for a normal user: no /usr/sbin, no /sbin.
inline constexpr const char* debian_user_path = "/usr/local/bin:/usr/bin:/bin";

// Why the chain cannot be had here (a missing polkitd, pkexec, dbus-daemon, python3-gi).
std::optional<std::string> missing_polkit_chain();

// `cmake --install` of this build with prefix /usr/local into stage (DESTDIR), a folder
// inside the test's temporary folder.
std::expected<void, std::string> install_staged(const std::string& stage);

class PolkitChain {
  public:
    // Binds the staged install over /usr/local and the polkit actions folder, and a private
    // rules folder over /etc/polkit-1/rules.d; no daemon runs yet.
    static std::expected<PolkitChain, std::string> mount(const std::string& stage,
                                                         const test_support::TempFolder& temp);
    PolkitChain(PolkitChain&& other) noexcept;
    PolkitChain& operator=(PolkitChain&&) = delete;
    ~PolkitChain();

    // Starts the system bus and polkitd, and waits until polkitd answers.
    std::expected<void, std::string> start_daemons();
    // What the rule answers for com.halvoren.app.tunnel: "yes", "no", "auth_admin", ...
    void answer(const std::string& result) const;
    std::string polkitd_log() const;

  private:
    PolkitChain() = default;
    std::vector<std::string> mounts_;  // innermost last
    std::string folder_;
    pid_t bus_ = -1;
    pid_t polkitd_ = -1;
};

// A run of the installed tool as the user nobody with Debian's user PATH, in a session of
// its own with no controlling terminal, as from a desktop's menu. It starts held, so that
// an agent can be registered for its process first.
class UserRun {
  public:
    static std::expected<UserRun, std::string> start(const std::vector<std::string>& args,
                                                     const std::string& folder);
    UserRun(UserRun&& other) noexcept;
    UserRun& operator=(UserRun&&) = delete;
    ~UserRun();

    pid_t pid() const { return pid_; }
    // Lets it go on and waits until it ends.
    platform::os::ProcessOutput finish();

  private:
    UserRun() = default;
    pid_t pid_ = -1;
    int gate_ = -1;
    std::string out_, err_;
};

// The whole run, released at once.
platform::os::ProcessOutput run_as_user(const std::vector<std::string>& args,
                                        const std::string& folder);

}  // namespace halvoren::tunnel_test
