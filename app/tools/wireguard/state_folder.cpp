/*
 * Opens the root-owned state folder under /run by walking descriptors down from /, then does all
 * file work relative to that folder's descriptor. StateFolder::open must succeed first, since has,
 * read, write, remove and ChangeLock::take all act through the descriptor it returns. Writes go to
 * a temporary file named after the pid, which is fsynced and then renamed over the target, so the
 * name shows either the old or the new content. ChangeLock holds an exclusive flock on a
 * root-owned lock file for as long as its descriptor lives.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os/error.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

// Reads stop at 1 MiB. A file that reaches this size is refused as a whole rather than cut short.
constexpr std::size_t largest_state_file = 1 << 20;

// True for a folder owned by root with neither the group nor the others write bit (022) set. For
// example, mode 0755 passes and 0775 fails.
bool only_root_can_change(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 022) == 0;
}

std::string not_roots(const std::string& path) {
    return path + " is not a folder that only root can change, so the VPN tool keeps nothing there";
}

}  // namespace

std::expected<StateFolder, std::string> StateFolder::open() {
    const os::Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0 || !only_root_can_change(root.get())) {
        return std::unexpected(not_roots("/"));
    }
    // Each level is opened relative to the previous descriptor with O_NOFOLLOW, so a symbolic link
    // at /run makes openat fail instead of being followed.
    const os::Descriptor run(
        ::openat(root.get(), "run", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run.get() < 0 || !only_root_can_change(run.get())) {
        return std::unexpected(not_roots("/run"));
    }
    const std::string path = state_folder_path;
    // An existing entry of any kind is accepted here. The openat and ownership check below decide
    // whether it is usable, so a file or link of that name ends in the remove-it message.
    if (::mkdirat(run.get(), "halvoren-wireguard", 0755) != 0 && errno != EEXIST) {
        return std::unexpected("Cannot create " + path + ": " + os::error_text(errno));
    }
    os::Descriptor folder(
        ::openat(run.get(), "halvoren-wireguard", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || !only_root_can_change(folder.get())) {
        return std::unexpected(path + " is not a folder that only root can change: remove it");
    }
    // Whatever the umask made of it, or an older version left: the user reads the log here.
    (void)::fchmod(folder.get(), 0755);
    return StateFolder(std::move(folder));
}

// Loops because write may accept only part of the text. EINTR retries, while a zero or other
// negative return reports failure without telling how much was written.
bool write_whole(int fd, std::string_view text) {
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

std::string StateFolder::path_of(std::string_view name) const {
    return std::string(state_folder_path) + "/" + std::string(name);
}

bool StateFolder::has(const std::string& name) const {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link of that name count as present.
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> StateFolder::read(const std::string& name) const {
    const os::Descriptor fd(
        ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    while (content.size() < largest_state_file) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> StateFolder::write(const std::string& name,
                                                    std::string_view content, unsigned mode,
                                                    gid_t group) const {
    // The pid in the name keeps two processes from creating the same file. O_EXCL makes creation
    // fail if the unlink could not clear an old one.
    const std::string temp = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    (void)::unlinkat(fd_.get(), temp.c_str(), 0);  // a run of ours that died with this pid
    const os::Descriptor fd(::openat(fd_.get(), temp.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Every failure after the open removes the temporary file. The argument is evaluated before
    // the lambda runs, so errno is the one set by the failing call.
    const auto failed = [&](int errnum) {
        (void)::unlinkat(fd_.get(), temp.c_str(), 0);
        return std::unexpected("Cannot write " + path_of(name) + ": " + os::error_text(errnum));
    };
    if (fd.get() < 0) {
        return failed(errno);
    }
    // The owner and mode are set before any content is written. The mode is applied again because
    // the umask may have narrowed the one given to openat. The rename comes last, after fsync, so
    // a failure at any earlier step leaves the existing file under its name untouched.
    if (::fchown(fd.get(), 0, group) != 0 || ::fchmod(fd.get(), mode) != 0 ||
        !write_whole(fd.get(), content) || ::fsync(fd.get()) != 0 ||
        ::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) {
        return failed(errno);
    }
    return {};
}

// A file that is already missing is not an error, because the result of unlinkat is ignored.
void StateFolder::remove(const std::string& name) const {
    (void)::unlinkat(fd_.get(), name.c_str(), 0);
}

std::expected<ChangeLock, std::string> ChangeLock::take(const StateFolder& folder,
                                                        std::chrono::milliseconds patience) {
    // A file only root may open: a lock on the folder itself could be held by any user.
    os::Descriptor fd(::openat(folder.descriptor(), "lock",
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    // Refuses a lock entry that is not a regular file owned by root. EINVAL is reported when the
    // open itself worked but the kind or owner is wrong.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        return std::unexpected("Cannot lock " + folder.path_of("lock") + ": " +
                               os::error_text(fd.get() < 0 ? errno : EINVAL));
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Polls with LOCK_NB every 100 ms instead of blocking, so that patience bounds the wait. For
    // example, 30 s of patience allows about 300 attempts before giving up.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected("Cannot lock " + folder.path_of("lock") + ": " +
                                   os::error_text(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(
                "Another change of the VPN tunnel is still under way: try again once it has "
                "finished");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ChangeLock(std::move(fd));
}

}  // namespace halvoren::wireguard_tool
