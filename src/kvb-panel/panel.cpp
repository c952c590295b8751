/*
 * Draws up to four stations' screens into one pixel buffer, passes the operator's keys to one
 * chosen socket, and saves the buffer as a PNG. Composing reads each socket's live frame and
 * status, maps 4-bit colour numbers to RGB and adds a label line whose word and colours come from
 * one state table. A key goes out by a synchronous HTTP post, and a failure is kept in the
 * socket's note, which the next composed label shows. The PNG writer accepts just a buffer of the
 * full panel size, so compose comes first.
 */
#include "kvb-panel/panel.h"
#include "screen/font.h"
#include "screen/surface.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace panel {

namespace {

// The panel's own colours are the stations' 16 (their numbers in scr::PALETTE).
constexpr int BLACK = 0, GREEN = 2, OLIVE = 3, NAVY = 4, GREY = 7, SILVER = 8, RED = 9, YELLOW = 11,
              CYAN = 14, WHITE = 15;

// Packs as 0x00RRGGBB, red highest: r 0x12, g 0x34, b 0x56 gives 0x00123456. write_rows takes
// pixels apart by the same shifts, so the two must change together.
uint32_t rgb_of(const scr::Rgb &c) {
    return (uint32_t)c.r << 16 | (uint32_t)c.g << 8 | c.b;
}
uint32_t colour(int index) {
    return rgb_of(scr::PALETTE[(size_t)index]);
}

struct StateLook {
    const char *state; // as the station's status names it
    const char *word;  // as the panel shows it
    int bg, fg;
};
// Matched by the exact state text; a state absent here falls to UNTOLD, so a new station state
// needs a row to get its own word and colours.
const StateLook LOOKS[] = {
    {.state = "testing", .word = "TESTING", .bg = NAVY, .fg = WHITE},
    {.state = "waiting", .word = "WAITING FOR A KEY", .bg = YELLOW, .fg = BLACK},
    {.state = "passed", .word = "PASSED", .bg = GREEN, .fg = WHITE},
    {.state = "failed", .word = "FAILED", .bg = RED, .fg = WHITE},
    {.state = "aborted", .word = "ABORTED", .bg = OLIVE, .fg = WHITE},
    {.state = "idle", .word = "READY", .bg = GREY, .fg = WHITE},
};
const StateLook DOWN = {.state = "", .word = "NOT CONNECTED", .bg = BLACK, .fg = SILVER};
const StateLook UNTOLD = {.state = "", .word = "LIVE", .bg = GREY, .fg = WHITE};

// The connection is tested before the state, so a status left from before a lost connection cannot
// show as current. The reference is to a constant table entry and outlives the socket.
const StateLook &look_of(const Socket &s) {
    if (!s.live->connected()) return DOWN;
    for (const StateLook &l : LOOKS)
        if (s.live->status().state == l.state) return l;
    return UNTOLD;
}

void fill(std::vector<uint32_t> &rgb, int x, int y, int w, int h, uint32_t c) {
    for (int j = y; j < y + h; ++j) std::fill_n(rgb.begin() + (ptrdiff_t)j * PANEL_W + x, w, c);
}

void text(std::vector<uint32_t> &rgb, int x, int y, int max_w, const std::string &t, uint32_t fg) {
    // Draws whole 8-pixel glyphs: with max_w 640 the 80th character ends at 640 and still fits,
    // and the rest of a longer text is dropped.
    for (size_t k = 0; k < t.size() && (int)(k + 1) * 8 <= max_w; ++k) {
        // Bytes from 128 up become '?', so a two-byte UTF-8 character shows as two question marks.
        const unsigned char ch = (unsigned char)t[k] < 128 ? (unsigned char)t[k] : '?';
        for (int row = 0; row < 16; ++row) {
            const uint8_t bits = scr::FONT8X16[ch][row];
            for (int col = 0; col < 8; ++col)
                if (bits & (0x80 >> col))
                    rgb[(size_t)(y + row) * PANEL_W + (size_t)(x + (int)k * 8 + col)] = fg;
        }
    }
}

} // namespace

Panel::Panel(std::vector<Socket> sockets, bool view_only)
    : sockets_(std::move(sockets)), view_only_(view_only) {}

bool Panel::select(int index) {
    if (view_only_ || index < 0 || index >= (int)sockets_.size()) return false;
    selected_ = index;
    return true;
}

// Wraps round: of three sockets, index 2 is followed by (2 + 1) % 3 = 0. The empty test keeps the
// modulo from dividing by zero.
void Panel::select_next() {
    if (!sockets_.empty()) select((selected_ + 1) % (int)sockets_.size());
}

int Panel::socket_at(int x, int y) const {
    if (x < 0 || y < 0 || x >= PANEL_W || y >= PANEL_H) return -1;
    // Integer division finds the cell: (700, 600) gives 600 / 508 * 2 + 700 / 648 = 2 + 1 = 3, the
    // fourth socket, or -1 when fewer are there.
    const int k = y / CELL_H * COLUMNS + x / CELL_W;
    return k < (int)sockets_.size() ? k : -1;
}

int Panel::key(const std::string &name) {
    if (view_only_ || sockets_.empty()) return 0;
    if (name == NEXT_SOCKET_KEY) {
        select_next();
        return 0;
    }
    Socket &s = sockets_[(size_t)selected_];
    if (s.token.empty()) {
        s.note = "READ-ONLY: NO TOKEN";
        return 0;
    }
    std::string error;
    const int status = post_key(s.live->address(), s.token, name, 2000, error);
    if (status == 200) {
        // A taken key clears the note; otherwise an old failure would stay on the label.
        s.note.clear();
    } else {
        s.note = status == 403   ? "KEY REFUSED: TOKEN"
                 : status == 503 ? "KEY DROPPED: BUFFER FULL"
                 : status        ? "KEY REFUSED (" + std::to_string(status) + ")"
                                 : "KEY NOT SENT";
        std::fprintf(stderr, "kvb-panel: socket %d (%s): key %s: %s\n", selected_ + 1,
                     s.live->address().c_str(), name.c_str(),
                     status ? ("answered " + std::to_string(status)).c_str() : error.c_str());
    }
    return status;
}

std::string Panel::state_word(int index) const {
    return look_of(sockets_[(size_t)index]).word;
}

std::string Panel::label(int index) const {
    const Socket &s = sockets_[(size_t)index];
    std::string l = "S" + std::to_string(index + 1) + "  ";
    l += s.live->status().station.empty() ? s.live->address() : s.live->status().station;
    l += "  " + state_word(index);
    if (s.live->connected() && !s.live->status().procedure.empty())
        l += "  " + s.live->status().procedure;
    if (!s.note.empty()) l += "  " + s.note;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::toupper(c); });
    return l;
}

void Panel::compose(std::vector<uint32_t> &rgb) const {
    rgb.assign((size_t)PANEL_W * PANEL_H, colour(BLACK));
    // The second bound keeps the cells inside the buffer: a fifth socket would start at row 2 *
    // CELL_H = PANEL_H, past its end.
    for (int k = 0; k < (int)sockets_.size() && k < MAX_SOCKETS; ++k) {
        const Socket &s = sockets_[(size_t)k];
        const int cx = k % COLUMNS * CELL_W, cy = k / COLUMNS * CELL_H;
        const bool framed = !view_only_ && k == selected_;
        // Paints the whole block in the frame colour; the screen drawn over it next leaves BORDER
        // pixels showing on each side.
        fill(rgb, cx, cy, CELL_W, 480 + 2 * BORDER, colour(framed ? CYAN : GREY));
        uint32_t lut[16];
        const StationStatus &st = s.live->status();
        for (int i = 0; i < 16; ++i)
            lut[i] = st.has_palette
                         ? (uint32_t)st.palette[(size_t)i][0] << 16 |
                               (uint32_t)st.palette[(size_t)i][1] << 8 | st.palette[(size_t)i][2]
                         : colour(i);
        const web::Frame &f = s.live->frame();
        for (int y = 0; y < scr::SCREEN_H; ++y) {
            uint32_t *row = &rgb[(size_t)(cy + BORDER + y) * PANEL_W + (size_t)(cx + BORDER)];
            const uint8_t *from = &f[(size_t)y * scr::SCREEN_W];
            // Masking to 15 keeps any pixel byte inside the 16-entry table.
            for (int x = 0; x < scr::SCREEN_W; ++x) row[x] = lut[from[x] & 15];
        }
        const StateLook &look = look_of(s);
        const int ly = cy + 480 + 2 * BORDER;
        fill(rgb, cx, ly, CELL_W, LABEL_H, colour(look.bg));
        text(rgb, cx + BORDER, ly + (LABEL_H - 16) / 2, CELL_W - 2 * BORDER, label(k),
             colour(look.fg));
    }
}

namespace {
// The rows through png's own writer; false on a PNG error (its longjmp lands here).
bool write_rows(png_structp png, png_infop info, const std::vector<uint32_t> &rgb) {
    // Made before setjmp, so an error jump skips no constructor or destructor in this function and
    // the early return frees it.
    std::vector<uint8_t> row(PANEL_W * 3);
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, PANEL_W, PANEL_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Rows unfiltered: a few hundred KB more, and a reader needs nothing but inflate.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < PANEL_H; ++y) {
        for (int x = 0; x < PANEL_W; ++x) {
            const uint32_t c = rgb[(size_t)y * PANEL_W + (size_t)x];
            row[(size_t)x * 3] = (uint8_t)(c >> 16);
            row[(size_t)x * 3 + 1] = (uint8_t)(c >> 8);
            row[(size_t)x * 3 + 2] = (uint8_t)c;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}
} // namespace

bool write_panel_png(const std::string &path, const std::vector<uint32_t> &rgb,
                     std::string &error) {
    const std::string what = "cannot write the panel's snapshot '" + path + "': ";
    if (rgb.size() != (size_t)PANEL_W * PANEL_H) {
        error = what + "no panel composed";
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = what + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok) {
        png_init_io(png, f);
        ok = write_rows(png, info, rgb);
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // Closed on success and failure alike. fclose writes out the last buffered bytes, so a full
    // disk can first show here, and its errno is then the reported reason.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        error = what + (ok ? std::strerror(errno) : "PNG error");
        return false;
    }
    return true;
}

} // namespace panel
