/*
 * Builds and tears down a throwaway X desktop for one test and inspects its windows through Xlib.
 * start launches Xvfb, which reports over a pipe the display number it picked. It then starts a
 * private bus, optionally a tray watcher program on that bus, makes a temporary home folder, and
 * finally opens the Xlib connection that the query methods share. Many queries call XSync first,
 * so requests sent on this connection have been handled by the server before anything is read. The
 * destructor undoes the steps in reverse: display connection, watcher, bus, Xvfb, home folder.
 */
#include "support/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>

#include "support/program_runner.h"

extern char** environ;

namespace halvoren::test_support {

// Closes the display when dropped; held through a pointer so the header needs no Xlib types.
struct DesktopSession::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

namespace {

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Xvfb picks a free display number itself and writes it to the descriptor it is given, so
// that tests on one machine never fight over a number.
std::expected<std::pair<pid_t, std::string>, std::string> start_xvfb() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe2", errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 3 in the child, matching the "-displayfd 3" argument, so
    // Xvfb writes its chosen number there.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Screen 0 is 1600x1200 at depth 24; -noreset stops the server from resetting when its last
    // client leaves, and -nolisten tcp keeps it to local connections.
    std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                     "1600x1200x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read() see end of file if Xvfb exits before reporting.
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return std::unexpected(errno_text("Xvfb", failed));
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd{ends[0], POLLIN, 0};
        char buffer[32];
        ssize_t got = 0;
        // One branch covers a passed deadline, a poll timeout or error, and a read of end of file
        // or error; Xvfb is then killed and reaped, so no server outlives a failed start.
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0 ||
            (got = read(ends[0], buffer, sizeof buffer)) <= 0) {
            close(ends[0]);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return std::unexpected("Xvfb did not report a display");
        }
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    // Xvfb writes the bare number, e.g. "99\n"; the text before the newline becomes ":99", the
    // form DISPLAY and XOpenDisplay take.
    std::string display = number.substr(0, number.find('\n'));
    display.insert(display.begin(), ':');
    return std::pair{pid, std::move(display)};
}

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};

// A window property of one type as the server holds it: its items (bytes for format 8, longs
// for format 32), none when the window has no such property.
struct Property {
    // Freed with XFree, since Xlib allocated it; null when the property was not found.
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    int format = 0;
    unsigned long count = 0;
};

// length counts 32-bit units, as XGetWindowProperty takes it, and a longer property comes back cut
// to that length. Anything other than Success with data leaves format and count at 0, which
// callers read as no property. Data returned together with a failure is still freed.
Property read_property(Display* display, Window window, Atom name, Atom type, long length) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Property property;
    if (XGetWindowProperty(display, window, name, 0, length, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        property.data.reset(data);
        property.format = format;
        property.count = count;
    } else if (data != nullptr) {
        XFree(data);
    }
    return property;
}

std::string title_of(Display* display, Window window) {
    // The UTF-8 _NET_WM_NAME comes first, read as bytes (count is in bytes for format 8); only an
    // empty or missing one falls back to the legacy WM_NAME through XFetchName.
    const Property name =
        read_property(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False), 1024);
    std::string title =
        name.data ? std::string(reinterpret_cast<const char*>(name.data.get()), name.count) : "";
    if (title.empty()) {
        char* fetched = nullptr;
        if (XFetchName(display, window, &fetched) != 0 && fetched != nullptr) {
            title = fetched;
            XFree(fetched);
        }
    }
    return title;
}

// A window can go at any moment while it is looked at; that is no reason to end the test.
int ignore_x_error(Display*, XErrorEvent*) {
    // Installed process-wide by start. Returning 0 lets Xlib carry on, so a call on a vanished
    // window just reports failure, e.g. XGetWindowAttributes returning 0.
    return 0;
}

// The windows under parent whose title holds name, down to the clients inside a window
// manager's frames; a window that is not viewable hides everything under it.
void collect_named(Display* display, Window parent, const std::string& name, bool only_viewable,
                   int depth, std::vector<unsigned long>& found) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A parent that has gone already yields no children and ends this branch.
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) {
            continue;
        }
        // The viewable check comes before the title check, so with only_viewable a hidden window
        // is neither matched nor searched below.
        if (only_viewable && attributes.map_state != IsViewable) {
            continue;
        }
        // A match is not searched further; only non-matching windows are descended into while
        // depth is above 0. From the root with depth 2, windows up to three levels down are looked
        // at.
        if (title_of(display, children[i]).find(name) != std::string::npos) {
            found.push_back(children[i]);
        } else if (depth > 0) {
            collect_named(display, children[i], name, only_viewable, depth - 1, found);
        }
    }
    if (children != nullptr) {
        // The child list is allocated by Xlib and freed here whether or not anything matched.
        XFree(children);
    }
}

}  // namespace

std::expected<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(TrayArea tray) {
    // The handler is process-wide and is installed before any X call, so lookups that race with a
    // closing window do not end the process.
    XSetErrorHandler(ignore_x_error);
    // Each early return below drops session, whose destructor stops what had already started; that
    // is why each field is set as soon as its step succeeds.
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    auto xvfb = start_xvfb();
    if (!xvfb) {
        return std::unexpected(xvfb.error());
    }
    session->xvfb_pid_ = xvfb->first;
    session->display_ = xvfb->second;
    auto bus = DbusSession::start();
    if (!bus) {
        return std::unexpected("dbus-daemon: " + bus.error());
    }
    session->bus_ = std::make_unique<DbusSession>(std::move(*bus));
    if (tray != TrayArea::NoWatcher) {
        std::vector<std::string> args;
        // A watcher without host is the same program started with --no-host; only the bus address
        // is added to the test's environment.
        if (tray == TrayArea::WatcherWithoutHost) {
            args.emplace_back("--no-host");
        }
        auto watcher =
            RunningProgram::start({HALVOREN_TRAY_WATCHER,
                                   args,
                                   {{"DBUS_SESSION_BUS_ADDRESS", session->bus_->address()}}});
        if (!watcher) {
            return std::unexpected("tray watcher: " + watcher.error());
        }
        session->tray_watcher_ = std::move(*watcher);
        // wait_for_output also returns false when the watcher's output ends without "ready\n", so
        // a crashed watcher fails quickly, with its standard error in the message.
        if (!session->tray_watcher_->wait_for_output("ready\n", std::chrono::seconds(30))) {
            return std::unexpected("the tray watcher did not start: " +
                                   session->tray_watcher_->standard_error());
        }
    }
    // A fresh home keeps settings and caches written by the program under test out of the real
    // user's folders.
    std::string pattern = std::filesystem::temp_directory_path() / "halvoren-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(errno_text("mkdtemp", errno));
    }
    session->home_ = pattern;
    session->x_ = std::make_unique<Connection>();
    // Opened only after Xvfb has reported its display.
    session->x_->display = XOpenDisplay(session->display_.c_str());
    if (session->x_->display == nullptr) {
        return std::unexpected("cannot open display " + session->display_);
    }
    return session;
}

DesktopSession::~DesktopSession() {
    // The X connection closes before Xvfb stops, and the watcher before the bus it uses; Xvfb is
    // then terminated and reaped, retrying waitpid on EINTR.
    x_.reset();
    tray_watcher_.reset();
    bus_.reset();
    if (xvfb_pid_ > 0) {
        kill(xvfb_pid_, SIGTERM);
        while (waitpid(xvfb_pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

std::vector<std::pair<std::string, std::optional<std::string>>> DesktopSession::environment()
    const {
    // Entries with nullopt mean removal: environment_with in the program runner erases them, so
    // the program sees no Wayland display and no runtime folder.
    return {
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
    };
}

std::vector<unsigned long> DesktopSession::windows_named(const std::string& name,
                                                         bool only_viewable) const {
    Display* display = x_->display;
    // Flushes this connection's pending requests and waits for the server, so a close or resize
    // sent earlier is done before the tree is read.
    XSync(display, False);
    std::vector<unsigned long> found;
    // Two levels below the root: a frame, and the client inside it.
    collect_named(display, DefaultRootWindow(display), name, only_viewable, 2, found);
    return found;
}

// The ClientMessage carries WM_PROTOCOLS with WM_DELETE_WINDOW in data.l[0], the form a window
// manager uses. An event mask of 0 delivers it to the client that created the window.
std::expected<void, std::string> DesktopSession::request_close(unsigned long window) const {
    Display* display = x_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) {
        return std::unexpected("XSendEvent failed");
    }
    // Waits until the server has taken the event, so the test's next check runs after it was sent.
    XSync(display, False);
    return {};
}

std::expected<void, std::string> DesktopSession::resize(unsigned long window, int width,
                                                        int height) const {
    Display* display = x_->display;
    // The call itself reports nothing; success is returned once the server has processed the
    // request.
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    return {};
}

std::optional<WindowSize> DesktopSession::size(unsigned long window) const {
    Display* display = x_->display;
    XSync(display, False);
    XWindowAttributes attributes{};
    // Returns nullopt when the window is gone; the error handler has already absorbed the X error.
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return std::nullopt;
    }
    return WindowSize{attributes.width, attributes.height};
}

}  // namespace halvoren::test_support

namespace halvoren::test_support {

std::vector<unsigned long> DesktopSession::icon(unsigned long window) const {
    Display* display = x_->display;
    XSync(display, False);
    // Up to 1 << 20 items, 1048576 32-bit values, as CARDINAL; a missing or differently typed
    // property gives an empty vector.
    const Property icon = read_property(
        display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 1 << 20);
    std::vector<unsigned long> values;
    if (icon.format == 32) {
        // Xlib hands 32-bit items out as longs, sign-extended.
        const auto* items = reinterpret_cast<const unsigned long*>(icon.data.get());
        for (unsigned long i = 0; i < icon.count; ++i) {
            // On a 64-bit build an item 0xFF000000 can arrive as 0xFFFFFFFFFF000000; the mask
            // brings it back to 0xFF000000.
            values.push_back(items[i] & 0xffffffffUL);
        }
    }
    return values;
}

std::pair<std::string, std::string> DesktopSession::wm_class(unsigned long window) const {
    XClassHint hint{};
    std::pair<std::string, std::string> names;
    // Both halves stay empty when the window has no WM_CLASS or cannot be read; a missing half
    // alone becomes an empty string.
    if (XGetClassHint(x_->display, window, &hint) != 0) {
        names = {hint.res_name != nullptr ? hint.res_name : "",
                 hint.res_class != nullptr ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

WindowSize DesktopSession::screen_size() const {
    Display* display = x_->display;
    return {DisplayWidth(display, DefaultScreen(display)),
            DisplayHeight(display, DefaultScreen(display))};
}

Screenshot DesktopSession::capture(int x, int y, int width, int height) const {
    Display* display = x_->display;
    XSync(display, False);
    const WindowSize screen = screen_size();
    Screenshot shot;
    // Clipping example on the 1600x1200 screen: x = -10, width = 50 gives x 0 and width 40; y =
    // 1180, height = 50 gives height min(1230, 1200) - 1180 = 20.
    shot.x = std::max(0, x);
    shot.y = std::max(0, y);
    shot.width = std::min(x + width, screen.width) - shot.x;
    shot.height = std::min(y + height, screen.height) - shot.y;
    // A rectangle wholly off screen, or of zero size, returns an empty shot without asking the
    // server.
    if (shot.width <= 0 || shot.height <= 0) {
        shot.width = shot.height = 0;
        return shot;
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), shot.x, shot.y,
                              static_cast<unsigned>(shot.width), static_cast<unsigned>(shot.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        shot.width = shot.height = 0;
        return shot;
    }
    shot.pixels.reserve(static_cast<std::size_t>(shot.width) * shot.height);
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            // Xvfb's 24-bit screen keeps red, green and blue in the masks it reports.
            const unsigned long pixel = XGetPixel(image, column, row);
            // Scales one masked field to 0..255: shift is the mask's lowest set bit. With mask
            // 0xff00 and pixel 0x12ab34, (0xab00 >> 8) * 255 / 0xff gives 0xab; a 5-bit field
            // holding 31 would give 255.
            const auto channel = [&](unsigned long mask) {
                if (mask == 0) {
                    return 0u;
                }
                int shift = 0;
                while (((mask >> shift) & 1) == 0) {
                    ++shift;
                }
                return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / (mask >> shift));
            };
            // Packs the channels as 0xRRGGBB, row by row from the top, matching Screenshot::at.
            shot.pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                                  channel(image->blue_mask));
        }
    }
    XDestroyImage(image);
    return shot;
}

bool DesktopSession::has_window_manager() const {
    Display* display = x_->display;
    // Only the item count is checked: an absent property reads as count 0 and gives false.
    return read_property(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1)
               .count == 1;
}

}  // namespace halvoren::test_support
