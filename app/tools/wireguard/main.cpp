// wireguard.exe for Linux: installs a tunnel from a configuration file and removes it
// again by name, with wg-quick doing the work.
//
//   wireguard.exe /installtunnelservice <path of NAME.conf>
//   wireguard.exe /uninstalltunnelservice <NAME>
//
// The configuration is copied, readable by its owner only, into a private folder
// ($XDG_RUNTIME_DIR/halvoren-wireguard, else /tmp/halvoren-wireguard-<uid>) as NAME.conf,
// and wg-quick brings the interface NAME up from that copy; removing the tunnel brings it
// down from the same copy and deletes it. Exits 0 on success; otherwise says why on
// standard error and exits 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/error.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "platform/os/program_search.h"
#include "platform/os/safe_write.h"

namespace os = halvoren::platform::os;

namespace {

constexpr std::string_view usage =
    "usage: wireguard.exe /installtunnelservice <path of NAME.conf>\n"
    "       wireguard.exe /uninstalltunnelservice <NAME>\n";

int fail(const std::string& why) {
    std::cerr << "wireguard.exe: " << why << '\n';
    return 1;
}

// wg-quick names the interface after the file, and takes only these names.
bool valid_tunnel_name(std::string_view name) {
    return !name.empty() && name.size() <= 15 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '=' ||
               c == '+' || c == '.' || c == '-';
    });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// wg-quick runs these as shell commands with root rights; a configuration downloaded from
// elsewhere must not carry them. Keys are matched as wg-quick matches them: case-blind,
// blanks and comments stripped, in any section.
std::optional<std::string> script_hook(std::string_view config) {
    static constexpr std::string_view hooks[] = {"PreUp", "PostUp", "PreDown", "PostDown"};
    while (!config.empty()) {
        const auto end = config.find('\n');
        std::string_view line = config.substr(0, end);
        config = end == std::string_view::npos ? std::string_view{} : config.substr(end + 1);
        line = line.substr(0, line.find('#'));
        const auto key = trim(line.substr(0, line.find('=')));
        for (const auto hook : hooks) {
            if (equals_ignoring_case(key, hook)) {
                return std::string(hook);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = os::error_text(errno);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *error = os::error_text(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

// The folder that holds the installed tunnels' configurations: ours alone, or refused.
std::optional<std::string> state_folder(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/'
                                   ? os::join(runtime, "halvoren-wireguard")
                                   : "/tmp/halvoren-wireguard-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + folder + ": " + os::error_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        *error = "cannot read " + folder + ": " + os::error_text(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        *error = folder + " is not a private folder of this user";
        return std::nullopt;
    }
    return folder;
}

// Runs wg-quick from PATH and passes on what it wrote.
int wg_quick(const std::string& action, const std::string& config) {
    const char* path = std::getenv("PATH");
    const auto program =
        os::find_program("wg-quick", os::absolute_path_folders(path != nullptr ? path : ""));
    if (!program) {
        return fail("wg-quick not found on PATH (install wireguard-tools)");
    }
    auto output = os::run_process(*program, {action, config});
    if (!output) {
        return fail("cannot run " + *program + ": " + output.error());
    }
    std::cout << output->standard_output << std::flush;
    std::cerr << output->standard_error << std::flush;
    if (!output->success()) {
        return fail("wg-quick " + action + " failed");
    }
    return 0;
}

int install(const std::string& source) {
    const std::string_view base = os::file_name(source);
    constexpr std::string_view suffix = ".conf";
    if (!base.ends_with(suffix) ||
        !valid_tunnel_name(base.substr(0, base.size() - suffix.size()))) {
        return fail(
            "the configuration file must be named NAME.conf, NAME being at most 15 "
            "letters, digits or _=+.-");
    }
    const std::string name(base.substr(0, base.size() - suffix.size()));
    std::string error;
    const auto config = read_file(source, &error);
    if (!config) {
        return fail("cannot read " + source + ": " + error);
    }
    if (const auto hook = script_hook(*config)) {
        return fail("refusing a configuration with " + *hook +
                    ": it would run commands with root rights");
    }
    const auto folder = state_folder(&error);
    if (!folder) {
        return fail(error);
    }
    const std::string copy = os::join(*folder, name + ".conf");
    if (auto written = os::replace_file(copy, *config, 0600); !written) {
        return fail("cannot write " + copy + ": " + written.error());
    }
    const int result = wg_quick("up", copy);
    if (result != 0) {
        ::unlink(copy.c_str());  // not installed: keep no copy of its private key
    }
    return result;
}

int uninstall(const std::string& name) {
    if (!valid_tunnel_name(name)) {
        return fail("not a tunnel name: " + name);
    }
    std::string error;
    const auto folder = state_folder(&error);
    if (!folder) {
        return fail(error);
    }
    const std::string copy = os::join(*folder, name + ".conf");
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail("tunnel " + name + " is not installed");
    }
    const int result = wg_quick("down", copy);
    if (result == 0) {
        ::unlink(copy.c_str());
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "/installtunnelservice") {
        return install(args[1]);
    }
    if (args.size() == 2 && args[0] == "/uninstalltunnelservice") {
        return uninstall(args[1]);
    }
    std::cerr << usage;
    return 1;
}
