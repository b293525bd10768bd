#include "tunnel_files.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/os/error.h"
#include "platform/os/path.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

constexpr off_t log_limit = 1 << 20;

}  // namespace

bool valid_tunnel_name(std::string_view name) {
    return !name.empty() && name.size() <= 15 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '=' || c == '+' || c == '.' || c == '-';
    });
}

std::expected<std::string, std::string> tunnel_name_of(std::string_view path) {
    const std::string_view base = os::file_name(path);
    constexpr std::string_view suffix = ".conf";
    if (!base.ends_with(suffix) ||
        !valid_tunnel_name(base.substr(0, base.size() - suffix.size()))) {
        return std::unexpected(std::string(
            "The configuration file must be named NAME.conf, NAME being at most 15 letters, "
            "digits or _=+.-"));
    }
    return std::string(base.substr(0, base.size() - suffix.size()));
}

std::expected<std::string, std::string> read_config_file(const std::string& path,
                                                         std::optional<uid_t> owner) {
    const auto cannot = [&](int errnum) {
        return std::unexpected("Cannot read the VPN configuration " + path + ": " +
                               os::error_text(errnum));
    };
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        return cannot(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return cannot(errno);
    }
    if (owner && (!S_ISREG(st.st_mode) || st.st_uid != *owner)) {
        return std::unexpected("The VPN configuration " + path +
                               " is not a file of the user who asked for the tunnel");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return cannot(errno);
        }
    }
}

std::expected<std::string, std::string> state_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/'
                                   ? os::join(runtime, "halvoren-wireguard")
                                   : "/run/halvoren-wireguard";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("Cannot create " + folder + ": " + os::error_text(errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected("Cannot read " + folder + ": " + os::error_text(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::unexpected(folder + " is not a private folder of this user: remove it");
    }
    return folder;
}

bool interface_exists(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0;
}

void append_log(const std::string& log, std::string_view heading, std::string_view text) {
    struct stat st {};
    const bool restart = ::lstat(log.c_str(), &st) == 0 && st.st_size > log_limit;
    const Descriptor fd(::open(
        log.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (restart ? O_TRUNC : 0), 0600));
    if (fd.get() < 0) {
        return;  // the log is a help, never a reason to fail
    }
    (void)(write_all(fd.get(), "== ") && write_all(fd.get(), heading) &&
           write_all(fd.get(), " ==\n") && write_all(fd.get(), text));
}

}  // namespace halvoren::wireguard_tool
