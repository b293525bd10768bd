// What the tunnel tests share: the stand-in tool run as the program runs it, a scratch
// folder, and a way to skip (outside CI only) where the namespaces cannot be had.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "namespaces.h"
#include "platform/os/process.h"
#include "support/temp_folder.h"

// Where the machine cannot give the tests their namespaces, they say why and skip; in CI,
// where they must run, that is a failure.
#define REQUIRE_TUNNEL_SETUP(missing)           \
    do {                                        \
        if (const auto why = (missing)) {       \
            if (std::getenv("CI") != nullptr) { \
                FAIL() << *why;                 \
            }                                   \
            GTEST_SKIP() << *why;               \
        }                                       \
    } while (false)

namespace halvoren::tunnel_test {

using halvoren::test_support::read_text;
using halvoren::test_support::TempFolder;
using halvoren::test_support::write_script;
using halvoren::test_support::write_text;

// A resolvconf that keeps the servers it is given in the private /etc/resolv.conf, and
// gives the earlier content back when they are taken away.
inline constexpr const char* resolvconf_standin =
    "saved=/run/test-resolvconf.saved\n"
    "case \"$1\" in\n"
    "-a) [ -e $saved ] || cp /etc/resolv.conf $saved\n"
    "    { cat; cat $saved; } > /run/test-resolvconf.new\n"
    "    cat /run/test-resolvconf.new > /etc/resolv.conf; rm /run/test-resolvconf.new;;\n"
    "-d) if [ -e $saved ]; then cat $saved > /etc/resolv.conf && rm $saved; fi;;\n"
    "esac\n";

// Runs program with args under env's variable settings (and nothing else of ours but the
// ASan settings); what it wrote and how it ended.
inline platform::os::ProcessOutput run_with_env(const std::vector<std::string>& env,
                                                const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back("/usr/bin/env");
    argv.push_back("-i");
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string first = argv.front();
    argv.erase(argv.begin());
    auto out = platform::os::run_process(first, argv);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(platform::os::ProcessOutput{});
}

}  // namespace halvoren::tunnel_test
