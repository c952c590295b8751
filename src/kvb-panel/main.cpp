// kvb-panel: one screen for the operator of a PC's sockets. Each socket's station serves its
// browser view (--http); the panel reads every station's live screen over that view's socket
// and shows them 2 x 2, as each station draws it, with each socket's state under its screen.
// The keys typed go to the socket selected (F12 or a click), with that station's control
// token, as the station's page sends them; in view-only mode (jig mode) nothing is sent.
#include "kvb-panel/panel.h"
#include "platform/keys.h"
#include "platform/sdl_library.h"
#include "platform/tcp.h"
#include "platform/version.h"
#include "screen/presenter.h"
#include "web/server.h"
#include "web/token.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char *USAGE =
    "usage: kvb-panel --station [ADDR:]PORT [--control TOKEN|@FILE] ... [options]\n"
    "  --station [ADDR:]PORT    a socket's station by its --http address (127.0.0.1 unless a\n"
    "                           numeric address is given); one to four, sockets 1 to 4 in order\n"
    "  --control TOKEN|@FILE    the --http-control token of the --station before it (@FILE: the\n"
    "                           first line of FILE); without it that socket is read-only\n"
    "  --view-only              jig mode: show the sockets, send no key, frame none\n"
    "  --display sdl|headless   the panel's window, or none (with --snapshot); default sdl\n"
    "                           when a display is available\n"
    "  --fullscreen             the window fills the display, the panel scaled to fit\n"
    "  --keys PATH              key script (file or FIFO): the station's key names, F12 (the\n"
    "                           next socket) and select:N; keys then come only from it\n"
    "  --snapshot PATH          PNG of the panel at exit and on SIGUSR1\n"
    "  -h, --help, --version    this text; the program's version\n"
    "F12 or a click selects the socket the keys go to; every other key goes to that socket.\n";

// The handler writes to [1] and the main loop polls [0], so a signal that comes just before poll()
// still wakes it: the byte is waiting in the pipe.
int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_end = 0, g_shot = 0;
// The flag is set before the byte is written, so a loop woken by the byte finds it. If the pipe is
// full the write fails without harm, because the bytes in it already wake the loop.
void on_signal(int sig) {
    (sig == SIGUSR1 ? g_shot : g_end) = 1;
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

// The monotonic clock is not moved when the time of day is set, so retry and handshake times stay
// right.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Returns the exit status, so main() can report and leave in one statement.
int usage_error(const std::string &what) {
    std::fprintf(stderr, "kvb-panel: %s (see --help)\n", what.c_str());
    return 2;
}

// The key script: one token a line, read as it arrives (a FIFO lets a test type when it wants).
struct KeyScript {
    // It is -1 before open() and after the script's end; main() tests it before it calls take() or
    // polls it.
    int fd = -1;
    std::string pending;
    int line = 0;
    bool open(const std::string &path, std::string &error) {
        // The file's type is needed first, because a FIFO is opened with other flags than a plain
        // file.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot open key script '" + path + "': " + std::strerror(errno);
            return false;
        }
        // A FIFO is held open for writing too, so that a writer closing it is no end of input.
        fd = ::open(path.c_str(),
                    (S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) error = "cannot open key script '" + path + "': " + std::strerror(errno);
        return fd >= 0;
    }
    // The tokens that have come whole; the script's end closes it.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        char buf[4096];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) {
                pending.append(buf, (size_t)r);
                continue;
            }
            // The end of a plain file. The added newline completes a last line that has none, so
            // its token is not lost.
            if (r == 0) {
                ::close(fd);
                fd = -1;
                pending += '\n';
            }
            break;
        }
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string t = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Counted before blank lines and comments are skipped, so the number in a message is
            // the line's place in the file.
            ++line;
            while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
            while (!t.empty() && t.front() == ' ') t.erase(0, 1);
            if (t.empty() || t[0] == '#') continue;
            // The line number travels in front of the token: F12 on the third line becomes "3
            // F12", which main() splits at the first space.
            out.push_back(std::to_string(line) + " " + t);
        }
        return out;
    }
};

// The window: the panel's pixels, scaled to the window's size (its aspect kept).
struct Window {
    const plat::SdlLibrary *sdl = nullptr;
    SDL_Window *win = nullptr;
    SDL_Surface *staging = nullptr;
    // Where the panel lies within the window. show() sets it and panel_point() reads it, so a
    // click is judged by the picture last drawn.
    SDL_Rect shown{0, 0, panel::PANEL_W, panel::PANEL_H};

    bool open(bool fullscreen, std::string &error) {
        sdl = plat::sdl_library(error);
        if (!sdl) return false;
        if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("cannot open the panel's window: ") + sdl->SDL_GetError();
            return false;
        }
        // Full screen: a borderless window of the display's size at its corner, which an X
        // session without a window manager (the kiosk's) shows as it is.
        SDL_DisplayMode mode{};
        // Full screen needs the display's size; when SDL cannot tell it, the panel opens as an
        // ordinary window instead of failing.
        const bool whole =
            fullscreen && sdl->SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0;
        if (fullscreen && !whole)
            std::fprintf(stderr,
                         "kvb-panel: the display's size is not known (%s): a window of "
                         "the panel's own size instead\n",
                         sdl->SDL_GetError());
        win = whole ? sdl->SDL_CreateWindow("KVB-Z730 sockets", 0, 0, mode.w, mode.h,
                                            SDL_WINDOW_BORDERLESS)
                    : sdl->SDL_CreateWindow("KVB-Z730 sockets", SDL_WINDOWPOS_CENTERED,
                                            SDL_WINDOWPOS_CENTERED, panel::PANEL_W, panel::PANEL_H,
                                            SDL_WINDOW_RESIZABLE);
        // Holds the panel at its own size in the same 32-bit pixel layout, so show() can copy rows
        // as they are and leave the scaling to SDL.
        staging = win ? sdl->SDL_CreateRGBSurfaceWithFormat(0, panel::PANEL_W, panel::PANEL_H, 32,
                                                            SDL_PIXELFORMAT_RGB888)
                      : nullptr;
        if (!win || !staging) {
            // Whichever of the two was made is freed by the destructor, so nothing needs undoing
            // here.
            error = std::string("cannot open the panel's window: ") + sdl->SDL_GetError();
            return false;
        }
        // Typed characters arrive as SDL_TEXTINPUT events, which SDL delivers only while text
        // input is on.
        sdl->SDL_StartTextInput();
        return true;
    }
    void show(const std::vector<uint32_t> &rgb) {
        // Asked for on each call because SDL invalidates the window's surface when the window is
        // resized. Without one, this picture is skipped.
        SDL_Surface *frame = sdl->SDL_GetWindowSurface(win);
        if (!frame) return;
        if (sdl->SDL_LockSurface(staging) == 0) {
            // Copied row by row because a surface's rows may be padded beyond the panel's width.
            for (int y = 0; y < panel::PANEL_H; ++y)
                std::memcpy((uint8_t *)staging->pixels + (size_t)y * (size_t)staging->pitch,
                            &rgb[(size_t)y * panel::PANEL_W], panel::PANEL_W * 4);
            sdl->SDL_UnlockSurface(staging);
        }
        // The largest size of the panel's aspect that fits the window, centred.
        const double k =
            std::min((double)frame->w / panel::PANEL_W, (double)frame->h / panel::PANEL_H);
        // A window twice as wide and three times as high as the panel gives k = 2: the picture
        // fills the width, and half a panel height stays black above and below. The minimum of 1
        // keeps a tiny window from giving an empty rectangle.
        shown.w = std::max(1, (int)(panel::PANEL_W * k));
        shown.h = std::max(1, (int)(panel::PANEL_H * k));
        shown.x = (frame->w - shown.w) / 2;
        shown.y = (frame->h - shown.h) / 2;
        sdl->SDL_LockSurface(frame);
        // The picture covers only the rectangle in shown, so the bars around it must be blackened
        // or old pixels would stay there.
        std::memset(frame->pixels, 0, (size_t)frame->pitch * (size_t)frame->h);
        sdl->SDL_UnlockSurface(frame);
        // At the panel's own size a plain copy is enough and keeps the pixels exact.
        if (shown.w == panel::PANEL_W && shown.h == panel::PANEL_H)
            sdl->SDL_UpperBlit(staging, nullptr, frame, &shown);
        else
            sdl->SDL_UpperBlitScaled(staging, nullptr, frame, &shown);
        sdl->SDL_UpdateWindowSurface(win);
    }
    // Window point to panel pixel.
    void panel_point(int x, int y, int &px, int &py) const {
        // Undoes the shift and the scale of show(). With shown.x = 100 and the picture at double
        // size, window x = 300 gives panel x = 100.
        px = shown.w ? (x - shown.x) * panel::PANEL_W / shown.w : -1;
        py = shown.h ? (y - shown.y) * panel::PANEL_H / shown.h : -1;
    }
    ~Window() {
        if (staging) sdl->SDL_FreeSurface(staging);
        if (win) sdl->SDL_DestroyWindow(win);
    }
};

// Composes the panel anew, so it works without a window too. Without --snapshot the path is empty
// and nothing happens, so SIGUSR1 is then harmless.
void snapshot(const panel::Panel &p, const std::string &path) {
    if (path.empty()) return;
    std::vector<uint32_t> rgb;
    p.compose(rgb);
    std::string error;
    // Written beside and renamed, so a reader never sees half a file.
    const std::string part = path + ".part";
    if (!panel::write_panel_png(part, rgb, error) || std::rename(part.c_str(), path.c_str()) != 0) {
        // An empty error is taken to mean that the PNG was written and the rename failed, so errno
        // is the rename's.
        if (error.empty())
            error = "cannot write the panel's snapshot '" + path + "': " + std::strerror(errno);
        std::fprintf(stderr, "kvb-panel: %s\n", error.c_str());
    }
}

} // namespace

// Bad options and failed preparations return 2 before the loop starts; a signal or closing the
// window ends the loop and returns 0. Each round of the loop steps the stations, takes keys,
// redraws if needed and then sleeps in poll().
int main(int argc, char **argv) {
    std::vector<panel::Socket> sockets;
    std::string display, keys_path, shot_path;
    bool view_only = false, fullscreen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("kvb-panel " KVB_VERSION);
            return 0;
        }
        if (a == "--view-only" || a == "--fullscreen") {
            (a == "--view-only" ? view_only : fullscreen) = true;
            continue;
        }
        const bool valued = a == "--station" || a == "--control" || a == "--display" ||
                            a == "--keys" || a == "--snapshot";
        // Refused before the value is looked for, so a mistyped option at the end is called
        // unknown and not said to lack a value.
        if (!valued) return usage_error("unknown option '" + a + "'");
        if (i + 1 >= argc || !argv[i + 1][0])
            return usage_error("option '" + a + "' needs a value");
        const std::string v = argv[++i];
        std::string error;
        if (a == "--station") {
            std::string address;
            int port = 0;
            if (!web::parse_listen_address(v, address, port, error))
                return usage_error("option '--station': " + error);
            if (sockets.size() == (size_t)panel::MAX_SOCKETS)
                return usage_error("option '--station': the panel shows at most 4 sockets");
            const std::string where =
                (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                std::to_string(port);
            sockets.push_back(
                {.live = std::make_unique<panel::LiveClient>(where), .token = {}, .note = {}});
        } else if (a == "--control") {
            // The token goes to the last station given, so the order of the options decides which
            // socket it controls.
            if (sockets.empty())
                return usage_error("option '--control' comes after its '--station'");
            if (!sockets.back().token.empty())
                return usage_error("option '--control' given twice for one '--station'");
            if (!web::control_token(v, sockets.back().token, error)) {
                std::fprintf(stderr, "kvb-panel: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--display") {
            if (v != "sdl" && v != "headless")
                return usage_error("unknown display '" + v + "' (use sdl or headless)");
            display = v;
        } else {
            (a == "--keys" ? keys_path : shot_path) = v;
        }
    }
    if (sockets.empty()) return usage_error("no '--station' given");
    if (display.empty()) display = scr::display_available() ? "sdl" : "headless";
    KeyScript script;
    std::string error;
    if (!keys_path.empty() && !script.open(keys_path, error)) {
        std::fprintf(stderr, "kvb-panel: %s\n", error.c_str());
        return 2;
    }
    Window window;
    if (display == "sdl" && !window.open(fullscreen, error)) {
        std::fprintf(stderr, "kvb-panel: %s\n", error.c_str());
        return 2;
    }
    // Made before the handlers are installed, because on_signal() writes to it. Both ends are
    // non-blocking: the handler must not hang on a full pipe, and the draining loop must end on an
    // empty one.
    if (::pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "kvb-panel: cannot make its signal pipe: %s\n", std::strerror(errno));
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The sockets are moved into the panel; from here on they are reached through p.sockets().
    panel::Panel p(std::move(sockets), view_only);
    // The failure last reported for each socket, empty while it is live or has not failed yet.
    std::vector<std::string> was_down(p.sockets().size());
    std::vector<uint32_t> rgb;
    bool dirty = true;
    while (!g_end) {
        const int64_t now = now_ms();
        for (size_t k = 0; k < p.sockets().size(); ++k) {
            panel::LiveClient &live = *p.sockets()[k].live;
            if (live.step(now)) dirty = true;
            // Each socket's loss and its return said once on stderr, not at every retry.
            const std::string why = live.connected() ? "" : live.why_down();
            // Only a change between live and down is printed. A first failure is reported, a later
            // one with another reason is not, and the return prints "live again". A first
            // connection that succeeds at once prints nothing.
            if (why != live.NOT_YET && why.empty() != was_down[k].empty()) {
                std::fprintf(stderr, "kvb-panel: socket %zu (%s): %s\n", k + 1,
                             live.address().c_str(), why.empty() ? "live again" : why.c_str());
                was_down[k] = why;
            }
        }
        if (script.fd >= 0) {
            for (const std::string &entry : script.take()) {
                const size_t sp = entry.find(' ');
                const std::string t = entry.substr(sp + 1);
                if (t.rfind("select:", 0) == 0) {
                    const int n = std::atoi(t.c_str() + 7);
                    // The script counts sockets from 1 and the panel from 0, so select:2 becomes
                    // select(1).
                    if (!p.select(n - 1))
                        std::fprintf(stderr,
                                     "kvb-panel: key script line %s: no socket %s to select\n",
                                     entry.substr(0, sp).c_str(), t.c_str() + 7);
                } else if (t == panel::NEXT_SOCKET_KEY || plat::key_from_token(t.c_str())) {
                    p.key(t);
                } else {
                    std::fprintf(stderr, "kvb-panel: key script line %s: unknown key '%s'\n",
                                 entry.substr(0, sp).c_str(), t.c_str());
                }
                dirty = true;
            }
        }
        if (window.win) {
            SDL_Event e;
            while (window.sdl->SDL_PollEvent(&e)) {
                // Handled before the script test below, so the window can be closed even when the
                // keys come from a script.
                if (e.type == SDL_QUIT) g_end = 1;
                if (!keys_path.empty()) continue; // keys come only from the script
                std::string name;
                if (e.type == SDL_KEYDOWN) {
                    if (e.key.keysym.sym == SDLK_F12)
                        name = panel::NEXT_SOCKET_KEY;
                    else if (int code = scr::sdl_key_code(e.key))
                        name = plat::token_of_key(code);
                } else if (e.type == SDL_TEXTINPUT) {
                    // Only printable ASCII is passed on. Characters beyond it arrive as UTF-8
                    // bytes of 0x80 and above, which this range leaves out.
                    for (const char *c = e.text.text; *c; ++c)
                        if ((unsigned char)*c >= 0x20 && (unsigned char)*c < 0x7F)
                            p.key(plat::token_of_key((unsigned char)*c));
                    dirty = true;
                } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
                    int px = 0, py = 0;
                    window.panel_point(e.button.x, e.button.y, px, py);
                    // The click goes from window point to panel pixel to socket number before the
                    // selection changes.
                    p.select(p.socket_at(px, py));
                    dirty = true;
                } else if (e.type == SDL_WINDOWEVENT) {
                    dirty = true;
                }
                if (!name.empty()) {
                    p.key(name);
                    dirty = true;
                }
            }
            // The panel is composed only when something has changed, so the 20 ms wake-ups for
            // window events cost little.
            if (dirty) {
                p.compose(rgb);
                window.show(rgb);
            }
        }
        dirty = false;
        if (g_shot) {
            // Cleared before the picture is written, so a signal that arrives during the writing
            // asks for another one.
            g_shot = 0;
            snapshot(p, shot_path);
        }
        // Sleep until a station, the script, a signal or a reconnect wants the panel; the
        // window's events are looked at every 20 ms.
        std::vector<pollfd> fds{{g_signal_pipe[0], POLLIN, 0}};
        int64_t due = -1;
        for (panel::Socket &s : p.sockets()) {
            // A station without a connection has nothing to poll; its retry time below is what
            // wakes the loop for it.
            if (s.live->fd() >= 0)
                fds.push_back(
                    {s.live->fd(), (short)(POLLIN | (s.live->wants_write() ? POLLOUT : 0)), 0});
            const int64_t d = s.live->due_ms();
            if (d >= 0) due = due < 0 ? d : std::min(due, d);
        }
        if (script.fd >= 0) fds.push_back({script.fd, POLLIN, 0});
        // A time already past must become 0: due at 1000 with the clock at 1003 gives -3, and
        // poll() would take a negative number as a wait without limit.
        int timeout = due < 0 ? -1 : (int)std::max<int64_t>(0, due - now_ms());
        // Window events do not wake this poll(), so the sleep is capped: no limit becomes 20, 250
        // becomes 20, and 5 stays 5.
        if (window.win) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
        ::poll(fds.data(), fds.size(), timeout);
        char drain[64];
        // Emptied after each sleep, or bytes left over would make the next poll() return at once.
        // The flags, not the bytes, say what was asked.
        while (::read(g_signal_pipe[0], drain, sizeof drain) > 0) {
        }
    }
    // The picture at exit, taken after the loop so that it shows the last state the panel reached.
    snapshot(p, shot_path);
    return 0;
}
