#include "run_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sstream>

#include "platform/os/descriptor_posix.h"

namespace halvoren::wireguard_tool {

namespace os = platform::os;

namespace {

// Enough for the last few dozen runs; the log lives in memory, on /run.
constexpr off_t log_limit = 256 * 1024;
constexpr off_t kept_when_cut = 128 * 1024;

// wireguard-go's boxed notice that the kernel could do its work: the same on every start.
bool banner_line(std::string_view line) {
    return line.starts_with("\xe2\x94") || line.starts_with("\xe2\x95");
}

// "=" only pads the end of a key, so in "Key=value" the value is still a word of its own.
bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "(unknown time)";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    }
    return text;
}

std::string tail_of(int fd, off_t size) {
    std::string kept(static_cast<std::size_t>(kept_when_cut), '\0');
    const ssize_t n =
        ::pread(fd, kept.data(), kept.size(), std::max<off_t>(0, size - kept_when_cut));
    kept.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto heading = kept.find("\n=== ");
    return heading == std::string::npos ? std::string() : kept.substr(heading + 1);
}

}  // namespace

RunUser run_user(uid_t uid) {
    RunUser user{.uid = uid, .gid = 0, .name = "uid " + std::to_string(uid)};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        user.gid = found->pw_gid;
        user.name = std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return user;
}

void RunLog::hide(std::string_view secret) {
    if (!secret.empty()) {
        secrets_.emplace_back(secret);
    }
}

std::string RunLog::hidden(std::string text) const {
    constexpr std::string_view mask = "(hidden)";
    for (const auto& secret : secrets_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            // A key is one base64 word: a match inside a longer word is not the key.
            const auto end = at + secret.size();
            if ((at > 0 && base64_char(text[at - 1])) ||
                (end < text.size() && (base64_char(text[end]) || text[end] == '='))) {
                ++at;
                continue;
            }
            text.replace(at, secret.size(), mask);
            at += mask.size();
        }
    }
    return text;
}

void RunLog::command(const std::string& program, const std::vector<std::string>& args,
                     const os::ProcessOutput& output) {
    body_ += "$ " + program;
    for (const auto& arg : args) {
        body_ += " " + arg;
    }
    body_ += output.exit_code ? " (exit " + std::to_string(*output.exit_code) + ")\n"
                              : std::string(" (ended by a signal)\n");
    std::istringstream lines(output.standard_output + output.standard_error);
    for (std::string line; std::getline(lines, line);) {
        if (!banner_line(line)) {
            body_ += line + "\n";
        }
    }
}

void RunLog::write(const StateFolder& folder, std::string_view action, const RunUser& user,
                   std::string_view outcome) const {
    const std::string entry = hidden("=== " + utc_now() + " " + std::string(action) + " for " +
                                     user.name + ": " + std::string(outcome) + "\n" + body_);
    const os::Descriptor fd(::openat(folder.descriptor(), log_file,
                                     O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    const bool usable = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) == 0640;
    // Another user's runs are not this user's to read: the log starts again.
    const bool same_reader = usable && st.st_gid == user.gid;
    if (same_reader && st.st_size + static_cast<off_t>(entry.size()) <= log_limit) {
        (void)write_whole(fd.get(), entry);
        return;
    }
    std::string kept;
    if (same_reader) {
        const os::Descriptor reader(::openat(folder.descriptor(), log_file,
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (reader.get() >= 0) {
            kept = tail_of(reader.get(), st.st_size);
        }
    }
    // The log is a help, never a reason to fail.
    (void)folder.write(log_file, kept + entry, 0640, user.gid);
}

}  // namespace halvoren::wireguard_tool
