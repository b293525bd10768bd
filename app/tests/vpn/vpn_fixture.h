// A signed-in user with a VPN state of its own, a local back-end over real TLS, a private temporary
// folder and a scripted fake wireguard.exe in it that records how it was run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "backend/token_state.h"
#include "support/backend_fixture.h"
#include "support/temp_folder.h"
#include "test_backend.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_state.h"

namespace halvoren::vpn {

inline void PrintTo(const VpnStatus& status, std::ostream* out) {
    *out << "{connected=" << status.connected << ", server=" << status.server.value_or("none")
         << "}";
}
inline void PrintTo(const VpnKey& key, std::ostream* out) {
    *out << "{id=" << key.id << ", name=" << key.name << "}";
}

}  // namespace halvoren::vpn

namespace halvoren::vpn::test {

using halvoren::test_support::read_text;
using halvoren::test_support::reply;
using halvoren::test_support::TempFolder;
using halvoren::test_support::write_script;
using halvoren::test_support::write_text;

using Done = std::expected<void, std::string>;

class VpnFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tokens.replace("tok-123"));
        vars["APPDATA"] = temp / "App Data";
        vars["HOME"] = temp / "home";
        vars["PATH"] = "/usr/bin:/bin";
    }

    TunnelEnvironment env() const {
        return {.getenv = [vars = vars](const std::string& name) -> std::optional<std::string> {
                    const auto it = vars.find(name);
                    return it == vars.end() ? std::nullopt : std::optional(it->second);
                },
                .own_folder = own_folder};
    }
    backend::BackendConfig config() const { return test_support::config_for(server.base_url()); }

    // The fake tool in folder: records its arguments, writes the given bytes to its
    // standard output and standard error, and exits with exit_code.
    void fake_tool(const std::string& folder, int exit_code, const std::string& err = "",
                   const std::string& out = "") const {
        write_text(temp / "tool-stdout", out);
        write_text(temp / "tool-stderr", err);
        write_script(folder + "/wireguard.exe",
                     "{ echo run; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                         record + "'\ncat '" + (temp / "tool-stdout") + "'\ncat '" +
                         (temp / "tool-stderr") + "' >&2\nexit " + std::to_string(exit_code) +
                         "\n");
    }
    void fake_tool(int exit_code, const std::string& err = "", const std::string& out = "") {
        fake_tool(bin, exit_code, err, out);
    }
    // Every run of the fake tool so far: "run" and then each argument in brackets.
    std::string runs() const { return read_text(record); }

    std::string conf_path() const { return temp / "App Data/Halvoren/vpn.conf"; }
    std::string install_run() const {
        return "run\n[/installtunnelservice]\n[" + conf_path() + "]\n";
    }
    static constexpr const char* uninstall_run = "run\n[/uninstalltunnelservice]\n[vpn]\n";

    // Sets what the back-end answers at path from now on, until set again.
    void serve(const std::string& path, devtools::ScriptedReply reply) {
        std::lock_guard lock(replies_mutex_);
        if (!replies_.contains(path)) {
            server.handle("GET", path, [this, path](const devtools::ReceivedRequest&) {
                std::lock_guard answering(replies_mutex_);
                return replies_.at(path);
            });
        }
        replies_[path] = std::move(reply);
    }
    void serve_config(std::string body, int status = 200, int device = 7) {
        serve("/api/v1/vpn/keys/" + std::to_string(device) + "/config",
              reply(status, std::move(body)));
    }

    backend::TokenState tokens;
    VpnState vpn_state;
    devtools::TestBackend server;
    TempFolder temp;
    std::string bin = temp / "bin";
    std::optional<std::string> own_folder = bin;
    std::string record = temp / "tool-runs";
    std::map<std::string, std::string> vars;

  private:
    std::mutex replies_mutex_;
    std::map<std::string, devtools::ScriptedReply> replies_;
};

}  // namespace halvoren::vpn::test
