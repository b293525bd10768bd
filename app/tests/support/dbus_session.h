// A private D-Bus session bus for one test: a dbus-daemon of its own with its socket in a
// temporary folder of its own, ended when the object goes.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halvoren::test_support {

class DbusSession {
  public:
    static std::expected<DbusSession, std::string> start();

    DbusSession(DbusSession&&) noexcept;
    DbusSession& operator=(DbusSession&&) noexcept;
    ~DbusSession();

    // What DBUS_SESSION_BUS_ADDRESS must hold to reach this bus.
    const std::string& address() const;
    pid_t pid() const;

  private:
    struct Daemon;
    explicit DbusSession(std::unique_ptr<Daemon> daemon);
    std::unique_ptr<Daemon> daemon_;
};

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace halvoren::test_support
