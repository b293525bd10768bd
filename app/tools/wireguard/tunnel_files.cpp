/*
 * Names a tunnel after its configuration file, reads that file, and tells whether anything of an
 * installed tunnel remains. When an owner is given, read_config_file resolves the path itself, one
 * component at a time from /. It holds a descriptor for each folder and checks the folder's owner
 * and mode before going on. Symbolic links are followed by putting their targets' components in
 * front of those still pending. copy_file and mark_file give the state-folder names, which
 * tunnel_leftovers_exist looks up under state_folder_path along with the interface.
 */
#include "tunnel_files.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/os/descriptor_posix.h"
#include "platform/os/error.h"
#include "platform/os/path.h"
#include "state_folder.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

// Far beyond any real configuration; what is larger is refused when it is checked.
constexpr std::size_t largest_read = 1 << 20;

// Reading stops as soon as the content passes largest_read, so at most one buffer beyond the limit
// is held and the caller's check sees an oversized text. EINTR retries the read.
std::expected<std::string, std::string> read_whole(int fd, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
            if (content.size() > largest_read) {
                return content;  // enough for the check to refuse it
            }
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::unexpected("Cannot read the VPN configuration " + path + ": " +
                                   os::error_text(errno));
        }
    }
}

// Splits at every slash and keeps the empty parts. "/etc//wg" gives "", "etc", "", "wg", and a
// trailing slash adds no empty part.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return out;
}

// One level of the walk: its descriptor, the path used in messages, and whether others may add
// entries to it.
struct Folder {
    os::Descriptor fd;
    std::string path;
    // Others may add entries (a sticky folder such as /tmp): only those of owner's or
    // root's can be trusted, since only their owner may rename or remove them there.
    bool shared = false;
};

// The file read by descriptors from /, each level checked as it is opened: a level
// renamed or replaced after its check cannot be reached through the descriptor we hold.
std::expected<std::string, std::string> read_owned(const std::string& path, uid_t owner) {
    const auto cannot = [&](int errnum) {
        return std::unexpected("Cannot read the VPN configuration " + path + ": " +
                               os::error_text(errnum));
    };
    const auto refused = [&](const std::string& folder) {
        return std::unexpected("The VPN configuration " + path +
                               " is refused: another user can change " + folder);
    };
    const auto trusted_owner = [&](uid_t uid) { return uid == 0 || uid == owner; };

    std::vector<Folder> folders;
    // Accepts a folder owned by root or the owner that others cannot write, or that they can write
    // only with the sticky bit set. For example, a root-owned /tmp at 1777 passes, while a 0777
    // folder without the sticky bit is refused.
    const auto enter = [&](os::Descriptor fd, std::string at) -> std::expected<void, std::string> {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            return cannot(errno);
        }
        const bool others_write = (st.st_mode & 022) != 0;
        if (!trusted_owner(st.st_uid) || (others_write && (st.st_mode & S_ISVTX) == 0)) {
            return refused(at);
        }
        folders.push_back({std::move(fd), std::move(at), others_write});
        return {};
    };
    if (auto root = enter(os::Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/");
        !root) {
        return std::unexpected(root.error());
    }

    // A relative path is joined to the current folder, so the walk always starts from the
    // descriptor of /.
    std::string whole = path;
    if (!whole.starts_with('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return cannot(errno);
        }
        whole = os::join(cwd, path);
    }
    std::vector<std::string> pending = components(whole);
    // Reversed so that the next component sits at the back, where link targets are pushed too.
    std::reverse(pending.begin(), pending.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        // Empty parts from doubled or leading slashes, and ".", are skipped.
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            // ".." drops the folder last entered but never the root itself, so "/.." stays at /.
            if (folders.size() > 1) {
                folders.pop_back();
            }
            continue;
        }
        const Folder& here = folders.back();
        const std::string at = os::join(here.path, name);
        struct stat st {};
        if (::fstatat(here.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return cannot(errno);
        }
        // In a shared folder, an entry of any other owner is refused before it is followed or
        // opened, whatever its kind.
        if (here.shared && !trusted_owner(st.st_uid)) {
            return refused(at);
        }
        if (S_ISLNK(st.st_mode)) {
            // Its folder is trusted, so the link says where its owner or root meant.
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(here.fd.get(), name.c_str(), target, sizeof target);
            // At most 40 links are followed in one walk. An empty target, or one that fills the
            // whole buffer and may have been cut, is an error: ELOOP unless readlinkat set errno.
            if (++links > 40 || n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
                return cannot(n < 0 ? errno : ELOOP);
            }
            const std::string_view to(target, static_cast<std::size_t>(n));
            // An absolute target restarts the walk from /, keeping only the root descriptor. A
            // relative one continues in the folder that holds the link. For example, a link conf
            // -> ../wg/x.conf in /home/u makes the remaining walk "..", "wg", "x.conf".
            if (to.starts_with('/')) {
                folders.resize(1);
            }
            auto more = components(to);
            pending.insert(pending.end(), more.rbegin(), more.rend());
            continue;
        }
        // The last component must be the file itself. It is opened with O_NOFOLLOW and checked
        // through its own descriptor.
        if (pending.empty()) {
            const os::Descriptor fd(::openat(here.fd.get(), name.c_str(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
                return cannot(errno);
            }
            // Unlike folders, a file of root's is not accepted here: only the owner's own file is
            // read.
            if (!S_ISREG(st.st_mode) || st.st_uid != owner) {
                return std::unexpected("The VPN configuration " + path +
                                       " is not a file of the user who asked for the tunnel");
            }
            if ((st.st_mode & 022) != 0) {
                return refused(path);
            }
            return read_whole(fd.get(), path);
        }
        // Any other component must open as a folder without following links, and must then pass
        // enter.
        os::Descriptor next(
            ::openat(here.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return cannot(errno);
        }
        if (auto entered = enter(std::move(next), at); !entered) {
            return std::unexpected(entered.error());
        }
    }
    // Running out of components means the path ended at a folder, as "/home/u/." does.
    return cannot(EISDIR);
}

}  // namespace

bool valid_tunnel_name(std::string_view name) {
    // The limit of 15 matches Linux interface names (IFNAMSIZ less the terminating zero). Only
    // ASCII letters, digits and _=+.- pass.
    return !name.empty() && name.size() <= 15 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '=' || c == '+' || c == '.' || c == '-';
    });
}

std::expected<std::string, std::string> tunnel_name_of(std::string_view path) {
    const std::string_view base = os::file_name(path);
    constexpr std::string_view suffix = ".conf";
    // For "/home/u/vpn.conf" the name is vpn. A bare ".conf" leaves an empty name and is refused.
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
    if (owner) {
        return read_owned(path, *owner);
    }
    // Without an owner the path is opened directly, and O_NOFOLLOW refuses a link only in its last
    // component.
    const os::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        return std::unexpected("Cannot read the VPN configuration " + path + ": " +
                               os::error_text(errno));
    }
    return read_whole(fd.get(), path);
}

std::string copy_file(const std::string& name) {
    return name + ".conf";
}

std::string mark_file(const std::string& name) {
    return name + ".fwmark";
}

bool interface_exists(const std::string& name) {
    // if_nametoindex returns 0 for a name that no interface has.
    return ::if_nametoindex(name.c_str()) != 0;
}

bool tunnel_leftovers_exist(const std::string& name) {
    if (interface_exists(name)) {
        return true;
    }
    for (const auto& file : {copy_file(name), mark_file(name)}) {
        struct stat st {};
        const std::string path = os::join(state_folder_path, file);
        // The file counts as left when lstat finds the entry, and also when lstat fails for any
        // reason other than a missing entry or folder, such as EACCES, since the answer cannot
        // then be told.
        if (::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            return true;
        }
    }
    return false;
}

}  // namespace halvoren::wireguard_tool
