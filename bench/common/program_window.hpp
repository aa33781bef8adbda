#pragma once

// Helpers for benchmarks that run the real program and watch it from outside: starting processes,
// reading their CPU time and memory from /proc, and an X11 client that sees a program's window appear
// and counts the frames it presents (through the X server's damage reports), so that the program needs
// no measurement hooks of its own.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Starts argv[0] with the process environment plus `extra` ("NAME=value", overriding), its standard
// output and error sent to the given descriptors (-1: /dev/null). Returns -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
                   int out = -1, int err = -1) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extra) {
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        }
        if (!replaced) {
            env_strings.push_back(entry);
        }
    }
    env_strings.insert(env_strings.end(), extra.begin(), extra.end());
    std::vector<char*> env, args;
    for (auto& s : env_strings) {
        env.push_back(s.data());
    }
    env.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) {
        args.push_back(s.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a started process with SIGTERM and reaps it.
inline void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":")) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// User plus system CPU time of all the process's threads, living and ended, in ms (clock-tick
// resolution), from /proc/<pid>/stat.
inline double cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// 0xRRGGBB of a pixel of an image read from a 24-bit display.
inline std::uint32_t pixel(XImage* image, int x, int y) {
    return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
}

// Watches top-level windows of a given size as they are created, and the frames presented into them.
class WindowWatch {
public:
    WindowWatch(int width, int height) : width_(width), height_(height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            return;
        }
        int error_base = 0;
        if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        // A window may vanish between its notice and a request about it; such errors are expected.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowWatch() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool ok() const { return display_ != nullptr; }
    int fd() const { return ConnectionNumber(display_); }
    Display* display() const { return display_; }

    // Forgets the windows seen so far, before a new program starts.
    void reset() {
        for (auto& w : windows_) {
            XDamageDestroy(display_, w.damage);
        }
        windows_.clear();
        XSync(display_, False);
        drain();
    }

    // Waits until a watched window shows a frame for which check(image) holds, checking after each
    // presented frame; returns that window and the moment it was seen, or nothing at the deadline.
    template <class Check>
    std::optional<std::pair<::Window, Clock::time_point>> wait_for_frame(Check check,
                                                                         Clock::time_point deadline) {
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (auto hit = on_event(event, check)) {
                    return hit;
                }
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return std::nullopt;
            }
            pollfd p{fd(), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

    // Handles pending events; returns how many frames were presented into `window` meanwhile.
    int count_frames(::Window window) {
        int frames = 0;
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == damage_event_ + XDamageNotify) {
                auto& notice = reinterpret_cast<XDamageNotifyEvent&>(event);
                XDamageSubtract(display_, notice.damage, None, None);
                frames += notice.drawable == window;
            } else {
                on_structure(event);
            }
        }
        return frames;
    }

    // The window's pixels now (free with XDestroyImage), or null.
    XImage* grab(::Window window) {
        return XGetImage(display_, window, 0, 0, width_, height_, AllPlanes, ZPixmap);
    }

    // The window's top-left corner on the screen.
    std::pair<int, int> screen_origin(::Window window) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

private:
    struct Watched {
        ::Window window;
        Damage damage;
    };

    void drain() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // Starts watching a new top-level window of the wanted size.
    void on_structure(const XEvent& event) {
        if (event.type == CreateNotify && event.xcreatewindow.width == width_ &&
            event.xcreatewindow.height == height_) {
            // Report every change, one notice per frame once the previous one is acknowledged.
            Damage damage = XDamageCreate(display_, event.xcreatewindow.window, XDamageReportNonEmpty);
            windows_.push_back({event.xcreatewindow.window, damage});
        }
    }

    template <class Check>
    std::optional<std::pair<::Window, Clock::time_point>> on_event(const XEvent& event, Check& check) {
        ::Window candidate = 0;
        if (event.type == damage_event_ + XDamageNotify) {
            auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
            XDamageSubtract(display_, notice.damage, None, None);
            candidate = notice.drawable;
        } else if (event.type == MapNotify) {
            // A frame drawn before the damage report was set up would otherwise go unseen.
            candidate = event.xmap.window;
        } else {
            on_structure(event);
            return std::nullopt;
        }
        bool watched = false;
        for (auto& w : windows_) {
            watched = watched || w.window == candidate;
        }
        if (!watched) {
            return std::nullopt;
        }
        XImage* image = grab(candidate);
        if (!image) {
            return std::nullopt;
        }
        bool shown = check(image);
        XDestroyImage(image);
        if (shown) {
            return std::pair{candidate, Clock::now()};
        }
        return std::nullopt;
    }

    Display* display_ = nullptr;
    int damage_event_ = 0;
    int width_, height_;
    std::vector<Watched> windows_;
};

// The sign-in screen as the program paints it: the background around a centred card with the
// sign-in button at its bottom. Colours are the program's theme.
struct SignInScreen {
    static constexpr int WIDTH = 1060, HEIGHT = 720;
    static constexpr std::uint32_t BACKGROUND = 0x131621, CARD = 0x1B1F2E, BUTTON = 0xA3AAFF;
    static constexpr int CARD_WIDTH = 384, PADDING = 32, BUTTON_HEIGHT = 32;

    // Where the button's centre is in the window, if the image shows the screen.
    static std::optional<std::pair<int, int>> button(XImage* image) {
        const int card_left = (WIDTH - CARD_WIDTH) / 2;
        if (pixel(image, 10, 10) != BACKGROUND || pixel(image, WIDTH - 10, HEIGHT - 10) != BACKGROUND ||
            pixel(image, card_left + 10, HEIGHT / 2) != CARD) {
            return std::nullopt;
        }
        // Up the column through the button's left part to the card's bottom border.
        const int x = card_left + 50;
        int bottom = HEIGHT - 1;
        while (bottom > HEIGHT / 2 && pixel(image, x, bottom) == BACKGROUND) {
            --bottom;
        }
        const int centre = bottom - PADDING - BUTTON_HEIGHT / 2 + 1;
        if (pixel(image, x, centre) != BUTTON) {
            return std::nullopt;
        }
        return std::pair{WIDTH / 2, centre};
    }
};

} // namespace bench
