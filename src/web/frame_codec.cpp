/*
 * Turns the difference between two screen frames into a compact message and plays such a message
 * back onto a frame. Changed tiles are found first and joined into rectangles, then each rectangle
 * is written as a header followed by its colour runs. The decoder walks the same layout and checks
 * each length before it reads or draws. Nothing is remembered between calls, so the caller keeps
 * the earlier frame.
 */
#include "web/frame_codec.h"
#include <cstring>

namespace web {

namespace {

constexpr int TILES_X = scr::SCREEN_W / TILE_W, TILES_Y = scr::SCREEN_H / TILE_H;
// The tiles must divide the screen exactly; a remainder would leave a strip at the right or bottom
// that is not compared.
static_assert(scr::SCREEN_W % TILE_W == 0 && scr::SCREEN_H % TILE_H == 0);

bool tile_differs(const Frame &a, const Frame &b, int tx, int ty) {
    for (int r = 0; r < TILE_H; ++r) {
        size_t off = (size_t)(ty * TILE_H + r) * scr::SCREEN_W + (size_t)tx * TILE_W;
        if (std::memcmp(&a[off], &b[off], TILE_W) != 0) return true;
    }
    return false;
}

void put16(std::vector<uint8_t> &out, int v) {
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)((v >> 8) & 0xFF));
}
void put32(std::vector<uint8_t> &out, size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)((v >> (8 * i)) & 0xFF));
}

void encode_rect(std::vector<uint8_t> &out, const Frame &f, const Rect &r) {
    put16(out, r.x);
    put16(out, r.y);
    put16(out, r.w);
    put16(out, r.h);
    // The number of run bytes is not known yet, so four bytes are held here and filled in after
    // the runs.
    const size_t n_at = out.size();
    put32(out, 0);
    int colour = -1, run = 0;
    auto flush = [&] {
        // A run of 5 pixels of colour 3 gives (4 << 4) | 3 = 0x43. The test for an empty run keeps
        // the starting colour of -1 out of the output.
        if (run) out.push_back((uint8_t)(((run - 1) << 4) | colour));
        run = 0;
    };
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const int c = f[(size_t)y * scr::SCREEN_W + (size_t)x] & 0x0F;
            // Four bits hold lengths up to 16, so 20 equal pixels become runs of 16 and 4. A run
            // may go on from one row of the rectangle into the next.
            if (c != colour || run == 16) {
                flush();
                colour = c;
            }
            ++run;
        }
    flush();
    const size_t n = out.size() - n_at - 4;
    for (int i = 0; i < 4; ++i) out[n_at + (size_t)i] = (uint8_t)((n >> (8 * i)) & 0xFF);
}

std::vector<uint8_t> encode(const Frame &f, const std::vector<Rect> &rects) {
    std::vector<uint8_t> out;
    if (rects.empty()) return out;
    out.push_back(MSG_RECTS);
    out.push_back(0);
    put16(out, (int)rects.size());
    for (const Rect &r : rects) encode_rect(out, f, r);
    return out;
}

uint32_t get(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= (uint32_t)p[i] << (8 * i);
    return v;
}

} // namespace

std::vector<Rect> changed_rects(const Frame &before, const Frame &now, double full_share) {
    std::vector<Rect> rects;
    const Rect whole{0, 0, scr::SCREEN_W, scr::SCREEN_H};
    // Frames of unequal size cannot be compared tile by tile, so the whole screen counts as
    // changed.
    if (before.size() != now.size()) return {whole};
    int dirty = 0;
    std::vector<Rect> open; // runs of the previous tile row that may grow downwards
    for (int ty = 0; ty < TILES_Y; ++ty) {
        std::vector<Rect> row;
        for (int tx = 0; tx < TILES_X;) {
            if (!tile_differs(before, now, tx, ty)) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < TILES_X && tile_differs(before, now, end, ty)) ++end;
            dirty += end - tx;
            row.push_back({tx * TILE_W, ty * TILE_H, (end - tx) * TILE_W, TILE_H});
            tx = end;
        }
        std::vector<Rect> next;
        for (Rect r : row) {
            bool grown = false;
            // A rectangle from the row above grows only when its columns are exactly the same and
            // it ends where this one begins; otherwise a new one starts.
            for (Rect &o : open)
                if (o.x == r.x && o.w == r.w && o.y + o.h == r.y) {
                    o.h += TILE_H;
                    next.push_back(o);
                    o.w = 0; // taken
                    grown = true;
                    break;
                }
            if (!grown) next.push_back(r);
        }
        // What this row did not take over can grow no further and is finished. Those with width 0
        // live on as copies in next.
        for (const Rect &o : open)
            if (o.w) rects.push_back(o);
        open = std::move(next);
    }
    for (const Rect &o : open) rects.push_back(o);
    // Counts tiles, not rectangles; at a share of 0.5, exactly half the tiles still gives the
    // separate rectangles.
    if (dirty > full_share * TILES_X * TILES_Y) return {whole};
    return rects;
}

std::vector<uint8_t> encode_update(const Frame &before, const Frame &now) {
    return encode(now, changed_rects(before, now));
}

std::vector<uint8_t> encode_full(const Frame &now) {
    return encode(now, {{0, 0, scr::SCREEN_W, scr::SCREEN_H}});
}

bool apply_update(Frame &frame, const uint8_t *msg, size_t len) {
    if (frame.size() != (size_t)scr::SCREEN_W * scr::SCREEN_H) return false;
    if (len < 4 || msg[0] != MSG_RECTS) return false;
    const size_t count = get(msg + 2, 2);
    size_t o = 4;
    for (size_t i = 0; i < count; ++i) {
        // o does not pass len at any point, so this subtraction cannot wrap; 12 is the size of a
        // rectangle's header.
        if (len - o < 12) return false;
        const int x = (int)get(msg + o, 2), y = (int)get(msg + o + 2, 2);
        const int w = (int)get(msg + o + 4, 2), h = (int)get(msg + o + 6, 2);
        const size_t n = get(msg + o + 8, 4);
        o += 12;
        if (x + w > scr::SCREEN_W || y + h > scr::SCREEN_H || n > len - o) return false;
        size_t filled = 0;
        const size_t area = (size_t)w * (size_t)h;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = msg[o + k];
            for (int j = 0; j <= b >> 4; ++j) {
                // Stops a run that would leave the rectangle. An empty rectangle fails here as
                // well, before the division by w.
                if (filled == area) return false;
                const size_t px = (size_t)(y + (int)(filled / (size_t)w)) * scr::SCREEN_W +
                                  (size_t)x + filled % (size_t)w;
                frame[px] = b & 0x0F;
                ++filled;
            }
        }
        if (filled != area) return false;
        o += n;
    }
    // Bytes left over after the last rectangle make the message malformed.
    return o == len;
}

Frame frame_of(const scr::Surface &s) {
    Frame f((size_t)scr::SCREEN_W * scr::SCREEN_H);
    std::memcpy(f.data(), s.px, f.size());
    return f;
}

} // namespace web
