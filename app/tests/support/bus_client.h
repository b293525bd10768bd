// The other end of the tray for tests: a client connection to the test's private bus, a
// StatusNotifierWatcher of the test's own, and a way to wait on the main loop that the
// tray answers on (the same thread, so every call is asynchronous).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvoren::test_support {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Turns the default main context until `done` holds or the time is up.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Turns the default main context for a while, for things that must not happen.
void run_for(std::chrono::milliseconds duration);

struct Signal {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    Variant parameters;
};

class BusClient {
  public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    GDBusConnection* connection() const { return connection_; }

    // A method call; the reply's body, or the error's text.
    std::expected<Variant, std::string> call(const std::string& destination,
                                             const std::string& path, const std::string& interface,
                                             const std::string& method, GVariant* parameters);
    // One property through org.freedesktop.DBus.Properties.Get, unwrapped.
    std::expected<Variant, std::string> property(const std::string& destination,
                                                 const std::string& path,
                                                 const std::string& interface,
                                                 const std::string& name);
    bool has_owner(const std::string& name);

    // Every signal that `sender` emits from now on.
    void record_signals(const std::string& sender);
    const std::vector<Signal>& signals() const { return signals_; }
    int count_signals(const std::string& member) const;

  private:
    GDBusConnection* connection_ = nullptr;
    std::vector<unsigned> subscriptions_;
    std::vector<Signal> signals_;
};

// org.kde.StatusNotifierWatcher on a connection of its own, recording each item that
// registers; dropping it takes the watcher off the bus.
class Watcher {
  public:
    // host: what it answers to IsStatusNotifierHostRegistered.
    explicit Watcher(const std::string& address, bool host = true);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool owns_name() const { return owned_; }
    const std::vector<std::string>& registered() const { return registered_; }
    // How often it has been asked whether a host is registered.
    int host_questions() const { return host_questions_; }

  private:
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    bool host_ = true;
    int host_questions_ = 0;
    std::vector<std::string> registered_;
};

}  // namespace halvoren::test_support
