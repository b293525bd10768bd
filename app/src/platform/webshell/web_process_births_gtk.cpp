#include "platform/webshell/web_process_births_gtk.h"

#include <glib.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace halvoren::platform::webshell {
namespace {

// "{restarts in a row} {monotonic time of the last, in µs}", carried across the restart.
constexpr const char* record_variable = "HALVOREN_WEB_PROCESS_RESTARTS";
constexpr int most_restarts_in_a_row = 5;
constexpr gint64 in_a_row_us = 60 * G_USEC_PER_SEC;
constexpr gulong first_pause_us = 250'000;

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < line.size();) {
        const std::size_t end = std::min(line.find('\0', start), line.size());
        arguments.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// Returns only when the program cannot, or should not, start again.
void start_again() {
    int in_a_row = 0;
    gint64 last = 0;
    if (const char* record = std::getenv(record_variable)) {
        if (std::sscanf(record, "%d %" SCNd64, &in_a_row, &last) != 2) {
            in_a_row = 0;
            last = 0;
        }
    }
    in_a_row = last != 0 && g_get_monotonic_time() - last < in_a_row_us ? in_a_row + 1 : 0;
    if (in_a_row >= most_restarts_in_a_row) {
        return;
    }
    std::vector<std::string> arguments = own_arguments();
    if (arguments.empty()) {
        return;
    }
    std::fprintf(stderr,
                 "a web process died as it started, which WebKit does not survive; starting "
                 "the program again\n");
    std::fflush(stderr);
    g_usleep(first_pause_us << in_a_row);
    const std::string record =
        std::to_string(in_a_row) + " " + std::to_string(g_get_monotonic_time());
    ::setenv(record_variable, record.c_str(), 1);
    // Nothing of this run but the standard streams reaches the next: its connections to the
    // display, the bus and the web processes close, and those processes end with them.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
}

// WebKit logs through GLib's structured writer, which message handlers never see.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if ((level & G_LOG_LEVEL_ERROR) != 0) {
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
                std::strstr(static_cast<const char*>(fields[i].value), "readPIDFromPeer") !=
                    nullptr) {
                start_again();
            }
        }
    }
    // GLib ends the program once this returns, as it would have without it.
    return written;
}

}  // namespace

void restart_when_a_web_process_dies_at_birth() {
    g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace halvoren::platform::webshell
