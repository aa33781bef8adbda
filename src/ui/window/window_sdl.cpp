// The on-screen window with SDL2: a software surface that Cairo paints into, and the event loop that
// sleeps until an event, a job's completion or the next timer: on the X11 connection and a wake-up
// counter of its own where it can (Linux), else in SDL, woken by a user event.

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <SDL.h>
#include <SDL_syswm.h>

#include "ui/window/window.hpp"

namespace ui {

namespace {

// One use of SDL's video (SDL counts them): each application's event loop holds one for as long as it
// has windows, so that the last one to go shuts video down and no thread of SDL's or the drivers'
// outlives the application.
class VideoUse {
public:
    VideoUse() {
        const bool first = !SDL_WasInit(SDL_INIT_VIDEO);
        if (first) {
            SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
            SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
            // The program has no quit handling of its own: a termination signal ends it as usual.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            return;
        }
        // Without a display SDL falls back to drivers that show nothing; a window there is no window,
        // unless the environment asked for one of them.
        const std::string_view current = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if ((current == "offscreen" || current == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            error_ = "no display available";
            return;
        }
        ok_ = true;
        if (first) {
            // X11 paints a window surface with shared memory; the default presents it through an
            // OpenGL texture, which starts the GL driver's worker threads for no gain here.
            const char* driver = SDL_GetCurrentVideoDriver();
            if (driver && std::string_view(driver) == "x11")
                SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            SDL_StopTextInput(); // on while something has focus
        }
    }
    ~VideoUse() {
        if (!ok_)
            return;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(0) == 0)
            SDL_Quit(); // nothing of SDL's is in use any more: free the rest too
    }
    VideoUse(const VideoUse&) = delete;
    VideoUse& operator=(const VideoUse&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = false;
    std::string error_;
};

// Windows by SDL window id, for routing events.
std::map<Uint32, Window*>& windows_by_id() {
    static std::map<Uint32, Window*> map;
    return map;
}

class SdlBackend final : public WindowBackend {
public:
    explicit SdlBackend(SDL_Window* window) : window_(window) {}
    ~SdlBackend() override {
        windows_by_id().erase(SDL_GetWindowID(window_));
        if (cairo_)
            cairo_surface_destroy(cairo_);
        if (own_)
            SDL_FreeSurface(own_);
        if (hand_)
            SDL_FreeCursor(hand_);
        if (arrow_)
            SDL_FreeCursor(arrow_);
        SDL_DestroyWindow(window_);
    }

    cairo_surface_t* begin_frame(Size& logical, float& scale) override {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || w <= 0 || h <= 0)
            return nullptr;
        logical = {static_cast<float>(w), static_cast<float>(h)};
        scale = static_cast<float>(surface->w) / static_cast<float>(w);
        if (surface != surface_ || surface->w != width_ || surface->h != height_) {
            surface_ = surface;
            width_ = surface->w;
            height_ = surface->h;
            if (cairo_)
                cairo_surface_destroy(cairo_);
            if (own_)
                SDL_FreeSurface(own_);
            own_ = nullptr;
            Uint32 format = surface->format->format;
            if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
                // Cairo's RGB24 is the same 32-bit layout: paint straight into the window's pixels.
                cairo_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels),
                                                             CAIRO_FORMAT_RGB24, surface->w, surface->h,
                                                             surface->pitch);
            } else {
                own_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
                cairo_ =
                    cairo_image_surface_create_for_data(static_cast<unsigned char*>(own_->pixels),
                                                        CAIRO_FORMAT_RGB24, own_->w, own_->h, own_->pitch);
            }
        }
        if (SDL_MUSTLOCK(surface))
            SDL_LockSurface(surface);
        return cairo_;
    }

    void end_frame() override {
        cairo_surface_flush(cairo_);
        if (SDL_MUSTLOCK(surface_))
            SDL_UnlockSurface(surface_);
        if (own_)
            SDL_BlitSurface(own_, nullptr, surface_, nullptr);
        SDL_UpdateWindowSurface(window_);
    }

    Bounds bounds() const override {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        return {{static_cast<float>(x), static_cast<float>(y)},
                {static_cast<float>(w), static_cast<float>(h)}};
    }

    void set_title(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }

    void activate() override {
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
    }

    void set_text_input(bool on, Bounds caret) override {
        if (on) {
            SDL_Rect rect{static_cast<int>(caret.origin.x), static_cast<int>(caret.origin.y),
                          std::max(1, static_cast<int>(caret.size.width)),
                          static_cast<int>(caret.size.height)};
            SDL_SetTextInputRect(&rect);
            if (!SDL_IsTextInputActive())
                SDL_StartTextInput();
        } else if (SDL_IsTextInputActive()) {
            SDL_StopTextInput();
        }
    }

    void set_cursor_pointer(bool pointer) override {
        if (pointer == pointer_)
            return;
        pointer_ = pointer;
        if (!hand_)
            hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        if (!arrow_)
            arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        SDL_SetCursor(pointer ? hand_ : arrow_);
    }

    SDL_Window* sdl() const { return window_; }

private:
    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;
    SDL_Surface* own_ = nullptr;
    cairo_surface_t* cairo_ = nullptr;
    int width_ = 0, height_ = 0;
    SDL_Cursor* hand_ = nullptr;
    SDL_Cursor* arrow_ = nullptr;
    bool pointer_ = false;
};

Modifiers modifiers_of(Uint16 mod) {
    Modifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.control = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
#ifdef __APPLE__
    m.platform = (mod & KMOD_GUI) != 0;
#else
    m.platform = m.control;
#endif
    return m;
}

std::string key_name(SDL_Keycode key) {
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return "enter";
    case SDLK_BACKSPACE:
        return "backspace";
    case SDLK_DELETE:
        return "delete";
    case SDLK_TAB:
        return "tab";
    case SDLK_ESCAPE:
        return "escape";
    case SDLK_SPACE:
        return "space";
    case SDLK_LEFT:
        return "left";
    case SDLK_RIGHT:
        return "right";
    case SDLK_UP:
        return "up";
    case SDLK_DOWN:
        return "down";
    case SDLK_HOME:
        return "home";
    case SDLK_END:
        return "end";
    case SDLK_PAGEUP:
        return "pageup";
    case SDLK_PAGEDOWN:
        return "pagedown";
    default:
        break;
    }
    if (key >= SDLK_a && key <= SDLK_z)
        return std::string(1, static_cast<char>('a' + (key - SDLK_a)));
    if (key >= SDLK_0 && key <= SDLK_9)
        return std::string(1, static_cast<char>('0' + (key - SDLK_0)));
    const char* name = SDL_GetKeyName(key);
    std::string out = name ? name : "";
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

MouseButton button_of(Uint8 b) {
    if (b == SDL_BUTTON_RIGHT)
        return MouseButton::Right;
    if (b == SDL_BUTTON_MIDDLE)
        return MouseButton::Middle;
    return MouseButton::Left;
}

// A counter that any thread can raise and the loop can wait on beside the display; -1 where the system
// has none, and the loop then waits in SDL.
int new_wake_counter() {
#if defined(__linux__)
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
    return -1;
#endif
}

class SdlEventLoop final : public EventLoop {
public:
    // video: in use already (its use is kept until the loop goes).
    SdlEventLoop(App& app, std::unique_ptr<VideoUse> video)
        : video_(std::move(video)), app_(app), wake_event_(SDL_RegisterEvents(1)),
          wake_fd_(new_wake_counter()) {}
    ~SdlEventLoop() override {
        if (wake_fd_ >= 0)
            ::close(wake_fd_);
    }
    SdlEventLoop(const SdlEventLoop&) = delete;
    SdlEventLoop& operator=(const SdlEventLoop&) = delete;

    void wait(std::optional<Instant> deadline) override {
        draw_dirty();
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - app_.now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
        }
        if (const int display = display_fd(); display >= 0) {
            // Where the display is a connection this process can wait on, the loop sleeps on it and on
            // its own wake-up counter together: a worker's wake-up then costs one write, not a message
            // through the display server, and SDL reads the display once per wake-up.
            if (!handle_queued()) {
                pollfd fds[2] = {{display, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
                if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
                    std::uint64_t count;
                    [[maybe_unused]] auto ignored = read(wake_fd_, &count, sizeof count);
                }
                handle_queued();
            }
        } else {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, timeout)) {
                handle(event);
                // The wait has read the display's queue already; polling would read it once more.
                while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
                    handle(event);
            }
        }
        draw_dirty();
    }

    void wake() override {
        // The counter stays set until the loop reads it, so a wake-up sent while the loop was still
        // choosing how to wait is not lost.
        if (wake_fd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto ignored = write(wake_fd_, &one, sizeof one);
        }
        if (display_fd_ >= 0)
            return;
        SDL_Event event{};
        event.type = wake_event_;
        SDL_PushEvent(&event);
    }

private:
    // Reads the display and handles what came, until nothing is queued; returns whether anything was.
    bool handle_queued() {
        bool any = false;
        SDL_Event event;
        for (;;) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
                return any;
            do {
                handle(event);
            } while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0);
            any = true; // handling may have talked to the display, which may have queued more
        }
    }

    // The X11 connection's descriptor, found through the first window (-1: none, or another system).
    // Workers read display_fd_ to choose how to wake the loop; it is set once and never unset.
    int display_fd() {
        if (display_fd_ >= 0 || wake_fd_ < 0 || display_checked_)
            return display_fd_;
        auto& windows = windows_by_id();
        if (windows.empty())
            return -1;
        display_checked_ = true;
#if defined(SDL_VIDEO_DRIVER_X11)
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_Window* w = SDL_GetWindowFromID(windows.begin()->first);
            w && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
            display_fd_.store(ConnectionNumber(info.info.x11.display));
#endif
        return display_fd_;
    }

    void draw_dirty() {
        for (WindowHandle h : app_.windows()) {
            Window* w = app_.window(h);
            if (w && w->needs_redraw())
                w->draw();
        }
    }

    static Window* target(Uint32 id) {
        auto& map = windows_by_id();
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_WINDOWEVENT: {
            Window* w = target(e.window.windowID);
            if (!w)
                return;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                w->refresh();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                w->repaint();
                break;
            case SDL_WINDOWEVENT_LEAVE:
                w->mouse_move({-1, -1});
                break;
            case SDL_WINDOWEVENT_CLOSE:
                close(*w);
                break;
            default:
                break;
            }
            break;
        }
        case SDL_MOUSEMOTION:
            if (Window* w = target(e.motion.windowID))
                w->mouse_move({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)},
                              modifiers_of(static_cast<Uint16>(SDL_GetModState())),
                              (e.motion.state & SDL_BUTTON_LMASK) != 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (Window* w = target(e.button.windowID))
                w->mouse_down({static_cast<float>(e.button.x), static_cast<float>(e.button.y)},
                              button_of(e.button.button),
                              modifiers_of(static_cast<Uint16>(SDL_GetModState())), e.button.clicks);
            break;
        case SDL_MOUSEBUTTONUP:
            if (Window* w = target(e.button.windowID))
                w->mouse_up({static_cast<float>(e.button.x), static_cast<float>(e.button.y)},
                            button_of(e.button.button), modifiers_of(static_cast<Uint16>(SDL_GetModState())));
            break;
        case SDL_MOUSEWHEEL:
            if (Window* w = target(e.wheel.windowID)) {
                // A wheel notch moves about three lines; trackpads deliver fractions.
                constexpr float px_per_notch = 48;
                float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                w->scroll_wheel(
                    {static_cast<float>(e.wheel.mouseX), static_cast<float>(e.wheel.mouseY)},
                    {e.wheel.preciseX * px_per_notch * flip, -e.wheel.preciseY * px_per_notch * flip},
                    modifiers_of(static_cast<Uint16>(SDL_GetModState())));
            }
            break;
        case SDL_KEYDOWN:
            if (Window* w = target(e.key.windowID))
                w->key_down(KeyDownEvent{key_name(e.key.keysym.sym), modifiers_of(e.key.keysym.mod),
                                         e.key.repeat != 0});
            break;
        case SDL_TEXTINPUT:
            if (Window* w = target(e.text.windowID))
                w->text_input(e.text.text);
            break;
        case SDL_TEXTEDITING:
            if (Window* w = target(e.edit.windowID)) {
                std::string text = e.edit.text;
                // SDL counts the cursor in characters; the event carries bytes.
                const char* p = text.c_str();
                for (int i = 0; i < e.edit.start && *p; ++i) {
                    ++p;
                    while ((*p & 0xC0) == 0x80)
                        ++p;
                }
                w->ime_composition(ImeCompositionEvent{text, static_cast<int>(p - text.c_str())});
            }
            break;
        default:
            break;
        }
    }

    // Closing releases the window and its view. On Linux, with no application menu to quit from,
    // the application ends with its last window; on macOS it keeps running.
    void close(Window& w) {
        app_.remove_window(app_.window_handle(w));
#ifndef __APPLE__
        if (app_.windows().empty())
            app_.quit();
#endif
    }

    std::unique_ptr<VideoUse> video_;
    App& app_;
    Uint32 wake_event_;
    int wake_fd_;
    std::atomic<int> display_fd_ = -1;
    bool display_checked_ = false;
};

std::string clipboard_fallback;

// Installs the application's SDL event loop, which holds its use of video, unless it has a loop.
bool ensure_loop(App& app, std::string& error) {
    if (app.event_loop())
        return true;
    auto video = std::make_unique<VideoUse>();
    if (!video->ok()) {
        error = video->error();
        return false;
    }
    app.set_event_loop(std::make_unique<SdlEventLoop>(app, std::move(video)));
    app.set_activate_hook([&app](bool) {
        for (WindowHandle h : app.windows()) {
            if (Window* w = app.window(h))
                w->activate();
        }
    });
    return true;
}

} // namespace

Bounds Bounds::centered(const Display*, Size size, App& app) {
    SDL_Rect display{0, 0, 0, 0};
    // Video stays in use from here on, for the window that is about to open.
    if (std::string error; ensure_loop(app, error))
        SDL_GetDisplayBounds(0, &display);
    return {{static_cast<float>(display.x) + std::floor((static_cast<float>(display.w) - size.width) / 2),
             static_cast<float>(display.y) + std::floor((static_cast<float>(display.h) - size.height) / 2)},
            size};
}

namespace detail {

std::expected<Window*, std::string> open_system_window(App& app, const WindowOptions& options) {
    if (std::string error; !ensure_loop(app, error))
        return std::unexpected(error);
    Bounds bounds = options.bounds ? *options.bounds : Bounds::centered(nullptr, {1024, 768}, app);
    Uint32 flags =
        SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    SDL_Window* sdl = SDL_CreateWindow(options.title.c_str(), static_cast<int>(bounds.origin.x),
                                       static_cast<int>(bounds.origin.y), static_cast<int>(bounds.size.width),
                                       static_cast<int>(bounds.size.height), flags);
    if (!sdl)
        return std::unexpected(std::string(SDL_GetError()));
    if (options.min_size.width > 0 || options.min_size.height > 0)
        SDL_SetWindowMinimumSize(sdl, static_cast<int>(options.min_size.width),
                                 static_cast<int>(options.min_size.height));
    int drawable_w = 0, drawable_h = 0;
    SDL_GetWindowSizeInPixels(sdl, &drawable_w, &drawable_h);
    float scale = bounds.size.width > 0 ? static_cast<float>(drawable_w) / bounds.size.width : 1;
    auto window = std::make_shared<Window>(app, std::make_unique<SdlBackend>(sdl), bounds.size, scale);
    window->set_title(options.title);
    windows_by_id()[SDL_GetWindowID(sdl)] = window.get();
    Window* raw = window.get();
    app.add_window(std::move(window));
    SDL_ShowWindow(sdl);
    return raw;
}

Window* open_headless(App& app, const WindowOptions& options, float scale) {
    Size size = options.bounds ? options.bounds->size : Size{1024, 768};
    auto window = std::make_shared<Window>(app, nullptr, size, scale);
    window->set_title(options.title);
    Window* raw = window.get();
    app.add_window(std::move(window));
    return raw;
}

} // namespace detail

std::optional<std::string> read_clipboard() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return clipboard_fallback;
    if (!SDL_HasClipboardText())
        return std::nullopt;
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

void write_clipboard(const std::string& text) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        clipboard_fallback = text;
        return;
    }
    SDL_SetClipboardText(text.c_str());
}

} // namespace ui
