// The tunnel tests' own start: as root, the program runs itself again inside fresh network,
// mount and PID namespaces, so that every interface, route, firewall table, mount and
// process a test makes lives and dies there, never on the machine's own network.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "namespaces.h"
#include "platform/os/process.h"

namespace {

constexpr const char* inside_marker = "HALVOREN_TUNNEL_TEST_NAMESPACES";
constexpr const char* unshare_program = "/usr/bin/unshare";

const std::vector<std::string> namespace_options = {"--net",         "--mount",      "--pid",
                                                    "--fork",        "--kill-child", "--mount-proc",
                                                    "--propagation", "private"};

// Whether namespaces can be made here at all (a container may forbid it even to root).
std::string namespace_probe() {
    if (::geteuid() != 0) {
        return "the tunnel tests need root rights to make network namespaces";
    }
    if (::access(unshare_program, X_OK) != 0) {
        return "unshare is not installed (util-linux)";
    }
    std::vector<std::string> probe = namespace_options;
    probe.push_back("/bin/true");
    auto ran = halvoren::platform::os::run_process(unshare_program, probe);
    if (!ran || !ran->success()) {
        return "cannot make network namespaces here: " + (ran ? ran->standard_error : ran.error());
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (std::getenv(inside_marker) != nullptr) {
        auto ready = halvoren::tunnel_test::prepare_own_namespaces();
        halvoren::tunnel_test::set_namespace_problem(ready ? std::string() : ready.error());
        return RUN_ALL_TESTS();
    }
    const std::string problem = namespace_probe();
    if (problem.empty()) {
        char self[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            std::vector<std::string> command = {"unshare"};
            command.insert(command.end(), namespace_options.begin(), namespace_options.end());
            command.emplace_back(self, static_cast<std::size_t>(length));
            command.insert(command.end(), original.begin() + 1, original.end());
            std::vector<char*> args;
            for (auto& arg : command) {
                args.push_back(arg.data());
            }
            args.push_back(nullptr);
            ::setenv(inside_marker, "1", 1);
            ::execv(unshare_program, args.data());
        }
        halvoren::tunnel_test::set_namespace_problem(std::string("cannot run unshare: ") +
                                                     std::strerror(errno));
    } else {
        halvoren::tunnel_test::set_namespace_problem(problem);
    }
    return RUN_ALL_TESTS();
}
