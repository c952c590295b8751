// SDL2 window presenter on SDL's software framebuffer: shows only the parts of the surface that
// changed, once per change, and turns key events into BIOS key codes. It is pumped during every
// wait, so the window never freezes; the wait sleeps on the window system's connection.
#include "platform/events.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/sdl_library.h"
#include "screen/presenter.h"
#include "screen/surface.h"
#include <SDL2/SDL_syswm.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace scr {

namespace {

// SDL falls back to a driver that draws into memory when no display is reachable: the station
// would run with nobody seeing it. Unless a driver is asked for by name (SDL_VIDEODRIVER, as a
// test or a screen recorder does), only those that show a window are tried, and Wayland only
// where a Wayland display is named (its client library complains on stderr otherwise).
const char *window_drivers() {
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return nullptr;
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland ? "wayland,x11,kmsdrm" : "x11,kmsdrm";
}

// The keypad with NumLock off gives the codes of the grey keys, as the BIOS does; with NumLock
// on its keys are digits and the point, which arrive as text input.
struct KeypadKey {
    SDL_Keycode sym;
    int code, ctrl_code;
};
constexpr KeypadKey KEYPAD[] = {
    {SDLK_KP_8, plat::KEY_UP, plat::KEY_UP},
    {SDLK_KP_2, plat::KEY_DOWN, plat::KEY_DOWN},
    {SDLK_KP_4, plat::KEY_LEFT, plat::KEY_CTRL_LEFT},
    {SDLK_KP_6, plat::KEY_RIGHT, plat::KEY_CTRL_RIGHT},
    {SDLK_KP_9, plat::KEY_PGUP, plat::KEY_PGUP},
    {SDLK_KP_3, plat::KEY_PGDN, plat::KEY_PGDN},
    {SDLK_KP_7, plat::KEY_HOME, plat::KEY_HOME},
    {SDLK_KP_1, plat::KEY_END, plat::KEY_END},
    {SDLK_KP_0, plat::KEY_INS, plat::KEY_INS},
    {SDLK_KP_PERIOD, plat::KEY_DEL, plat::KEY_DEL},
};

int bios_code(const SDL_KeyboardEvent &k) {
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    for (const KeypadKey &p : KEYPAD)
        if (p.sym == k.keysym.sym) {
            if (k.keysym.mod & KMOD_NUM) return 0; // a digit or the point: text input
            return ctrl ? p.ctrl_code : p.code;
        }
    switch (k.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return plat::KEY_ENTER;
    case SDLK_ESCAPE: return plat::KEY_ESC;
    case SDLK_BACKSPACE: return plat::KEY_BACKSPACE;
    case SDLK_TAB: return plat::KEY_TAB;
    case SDLK_UP: return plat::KEY_UP;
    case SDLK_DOWN: return plat::KEY_DOWN;
    case SDLK_LEFT: return ctrl ? plat::KEY_CTRL_LEFT : plat::KEY_LEFT;
    case SDLK_RIGHT: return ctrl ? plat::KEY_CTRL_RIGHT : plat::KEY_RIGHT;
    case SDLK_PAGEUP: return plat::KEY_PGUP;
    case SDLK_PAGEDOWN: return plat::KEY_PGDN;
    case SDLK_HOME: return plat::KEY_HOME;
    case SDLK_END: return plat::KEY_END;
    case SDLK_INSERT: return plat::KEY_INS;
    case SDLK_DELETE: return plat::KEY_DEL;
    case SDLK_F1: return plat::KEY_F1;
    case SDLK_F2: return plat::KEY_F2;
    case SDLK_F3: return plat::KEY_F3;
    case SDLK_F4: return plat::KEY_F4;
    case SDLK_F5: return plat::KEY_F5;
    case SDLK_F6: return plat::KEY_F6;
    case SDLK_F7: return plat::KEY_F7;
    case SDLK_F8: return plat::KEY_F8;
    case SDLK_F9: return plat::KEY_F9;
    case SDLK_F10: return plat::KEY_F10;
    default: break;
    }
    if (ctrl && k.keysym.sym == SDLK_t) return plat::KEY_CTRL_T;
    if (ctrl && k.keysym.sym == SDLK_y) return plat::KEY_CTRL_Y;
    return 0; // printable keys arrive as text input
}

} // namespace

int sdl_key_code(const SDL_KeyboardEvent &k) {
    return bios_code(k);
}

namespace {

struct SdlPresenter final : Presenter {
    const plat::SdlLibrary *sdl = nullptr;
    SDL_Window *win = nullptr;
    SDL_Surface *frame = nullptr;   // the window's own framebuffer (SDL's software path)
    SDL_Surface *staging = nullptr; // 640 x 480, 32 bits: when frame cannot be written directly
    int scale = 1;
    int window_fd_ = -1; // the window system's connection: readable when an event comes
    uint32_t lut[16] = {};
    bool repaint_all = true; // the whole window: new framebuffer
    bool show_all = false;   // present the whole framebuffer again (exposed)

    ~SdlPresenter() override { close(); }

    bool fail(std::string &error, const char *what) {
        error = std::string(what) + sdl->SDL_GetError();
        return false;
    }

    bool open(int scale_wanted, std::string &error) {
        std::string why;
        sdl = plat::sdl_library(why);
        if (!sdl) {
            error = "cannot open the SDL display: " + why;
            return false;
        }
        // The window is a plain framebuffer: no OpenGL driver, no renderer and its threads.
        sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const char *drivers = window_drivers();
        if (drivers) sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
        if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            if (!drivers) return fail(error, "cannot open the SDL display: ");
            error = "cannot open the SDL display: no display (no X11 or Wayland display in the "
                    "environment, no console screen to draw on)";
            return false;
        }
        scale = std::max(scale_wanted, 1);
        win = sdl->SDL_CreateWindow("KVB-Z730 board test station", SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, SCREEN_W * scale, SCREEN_H * scale, 0);
        if (!win) return fail(error, "cannot open the station window: ");
        if (!new_frame()) return fail(error, "cannot draw in the station window: ");
        window_fd_ = connection_fd();
        sdl->SDL_StartTextInput();
        pump();
        return true;
    }

    // The descriptor of the window system's connection, -1 when the video driver has none.
    int connection_fd() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!sdl->SDL_GetWindowWMInfo(win, &info)) return -1;
        switch (info.subsystem) {
        case SDL_SYSWM_X11: return ConnectionNumber(info.info.x11.display);
        case SDL_SYSWM_WAYLAND: {
            // SDL has loaded the Wayland client library; ask it without loading it again.
            void *h = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
            if (!h) return -1;
            using get_fd_t = int (*)(struct wl_display *);
            auto get_fd = reinterpret_cast<get_fd_t>(::dlsym(h, "wl_display_get_fd"));
            const int fd = get_fd ? get_fd(info.info.wl.display) : -1;
            ::dlclose(h);
            return fd;
        }
        default: return -1;
        }
    }

    // (Re)takes the window's framebuffer; its pixels are painted in full at the next present.
    bool new_frame() {
        frame = sdl->SDL_GetWindowSurface(win);
        if (!frame) return false;
        if (staging) sdl->SDL_FreeSurface(staging);
        staging = nullptr;
        const bool direct = frame->format->BytesPerPixel == 4 && frame->w >= SCREEN_W * scale &&
                            frame->h >= SCREEN_H * scale;
        if (!direct) {
            staging = sdl->SDL_CreateRGBSurfaceWithFormat(0, SCREEN_W, SCREEN_H, 32,
                                                          SDL_PIXELFORMAT_RGB888);
            if (!staging) return false;
        }
        const SDL_PixelFormat *fmt = (staging ? staging : frame)->format;
        for (int i = 0; i < 16; ++i)
            lut[i] = sdl->SDL_MapRGB(fmt, PALETTE[i].r, PALETTE[i].g, PALETTE[i].b);
        repaint_all = true;
        return true;
    }

    // Palette colours of the surface box b into the 32-bit pixels of dst, k times enlarged.
    void convert(const Box &b, SDL_Surface *dst, int k) {
        const Surface &s = surface();
        const bool lock = SDL_MUSTLOCK(dst);
        if (lock && sdl->SDL_LockSurface(dst) != 0) return;
        auto *base = static_cast<uint8_t *>(dst->pixels);
        for (int y = b.y; y < b.y + b.h; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(base + (size_t)y * k * dst->pitch) + b.x * k;
            const uint8_t *src = &s.px[y][b.x];
            uint32_t *out = row;
            for (int x = 0; x < b.w; ++x)
                for (int r = 0; r < k; ++r) *out++ = lut[src[x] & 0x0F];
            for (int r = 1; r < k; ++r)
                std::memcpy(base + ((size_t)y * k + r) * dst->pitch + (size_t)b.x * k * 4, row,
                            (size_t)b.w * k * 4);
        }
        if (lock) sdl->SDL_UnlockSurface(dst);
    }

    // Brings the window up to date with the surface: converts only the boxes that changed and
    // presents those (or all of the framebuffer when it was exposed or is new).
    void present() {
        Surface &s = surface();
        std::vector<Box> boxes = s.take_changes(MAX_BOXES);
        if (repaint_all) boxes.assign(1, Box{0, 0, SCREEN_W, SCREEN_H});
        std::vector<SDL_Rect> rects;
        for (const Box &b : boxes) {
            if (staging) {
                convert(b, staging, 1);
                SDL_Rect from{b.x, b.y, b.w, b.h};
                SDL_Rect to{b.x * scale, b.y * scale, b.w * scale, b.h * scale};
                if (scale == 1)
                    sdl->SDL_UpperBlit(staging, &from, frame, &to);
                else
                    sdl->SDL_UpperBlitScaled(staging, &from, frame, &to);
            } else {
                convert(b, frame, scale);
            }
            rects.push_back({b.x * scale, b.y * scale, b.w * scale, b.h * scale});
        }
        if (repaint_all || show_all)
            sdl->SDL_UpdateWindowSurface(win);
        else if (!rects.empty())
            sdl->SDL_UpdateWindowSurfaceRects(win, rects.data(), (int)rects.size());
        repaint_all = show_all = false;
        ++presents_;
    }

    bool needs_present() const { return repaint_all || show_all || surface().has_changes(); }

    // Window events: keys into the key buffer, the close box ends the station.
    void take_events() {
        SDL_Event e;
        while (sdl->SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: plat::end_program(1);
            case SDL_KEYDOWN:
                if (!accept_keys_) break;
                if (int code = bios_code(e.key)) plat::key_buffer().push(code);
                break;
            case SDL_TEXTINPUT:
                if (!accept_keys_) break;
                for (const char *p = e.text.text; *p; ++p)
                    if ((unsigned char)*p < 0x80) plat::key_buffer().push((unsigned char)*p);
                break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (!new_frame()) end_window();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: show_all = true; break;
                default: break;
                }
                break;
            default: break;
            }
        }
    }

    [[noreturn]] void end_window() {
        std::fprintf(stderr, "kvbstation: the station window can no longer be drawn: %s\n",
                     sdl->SDL_GetError());
        plat::end_program(1);
    }

    void pump() override {
        if (!win) return;
        take_events();
        // Presenting talks to the window system, which may queue events of its own: take them
        // too, so that the wait can sleep on the connection with nothing left unread.
        for (int round = 0; round < 4 && needs_present(); ++round) {
            present();
            take_events();
        }
    }

    // The wait sleeps on the window system's connection. A video driver without one has its
    // events looked at every NO_CONNECTION_POLL_MS instead.
    void watch(std::vector<int> &fds) const override {
        if (win && window_fd_ >= 0) fds.push_back(window_fd_);
    }
    int64_t max_block_ms() const override {
        return win && window_fd_ < 0 ? NO_CONNECTION_POLL_MS : -1;
    }
    uint64_t presents() const override { return presents_; }

    void close() override {
        if (staging) sdl->SDL_FreeSurface(staging);
        staging = nullptr;
        frame = nullptr;
        if (win) {
            sdl->SDL_DestroyWindow(win);
            sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        win = nullptr;
        window_fd_ = -1;
    }

    static constexpr size_t MAX_BOXES = 32;
    static constexpr int64_t NO_CONNECTION_POLL_MS = 10;
    uint64_t presents_ = 0;
};

} // namespace

std::unique_ptr<Presenter> make_sdl_presenter(int scale, std::string &error) {
    auto p = std::make_unique<SdlPresenter>();
    if (!p->open(scale, error)) return nullptr;
    return p;
}

} // namespace scr
