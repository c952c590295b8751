// Looking into modal windows while they run: a key source that keeps a copy of the screen
// each time the station takes the next key, and a reader that turns glyph cells on a copy of
// the screen back into text. Rectangles are checked with the probes of surface_probe.h.
#pragma once
#include "platform/keyboard.h"
#include "screen/font.h"
#include "screen/surface.h"
#include "support/station_fixture.h"
#include "ui/surface_probe.h"
#include <deque>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct SnapshotKeys final : plat::KeySource {
    std::deque<int> keys;
    std::set<size_t> wanted; // indices of the keys to take a copy before; empty: every key
    size_t taken = 0;
    std::vector<std::unique_ptr<scr::Surface>> shots; // screen before each (wanted) key

    void pump(bool buffer_empty) override {
        if (!buffer_empty || keys.empty()) return;
        if (wanted.empty() || wanted.count(taken))
            shots.push_back(std::make_unique<scr::Surface>(scr::surface()));
        ++taken;
        plat::key_buffer().push(keys.front());
        keys.pop_front();
    }
    bool exhausted() const override { return keys.empty(); }
    void reset() {
        keys.clear();
        wanted.clear();
        taken = 0;
        shots.clear();
    }
};

// The text of `cells` 8 x 16 cells at (x, y) drawn in colour fg, trailing blanks dropped; a
// cell that matches no character reads as '?'.
inline std::string read_text(const scr::Surface &s, int x, int y, int cells, int fg) {
    std::string out;
    for (int c = 0; c < cells; ++c) {
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ++ch) {
            bool match = true;
            for (int r = 0; r < 16 && match; ++r)
                for (int b = 0; b < 8 && match; ++b) {
                    const bool on = scr::FONT8X16[ch][r] & (0x80 >> b);
                    match = on == (s.at(x + 8 * c + b, y + r) == fg);
                }
            if (match) found = (char)ch;
        }
        out += found;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct Span {
    int top = -1, bottom = -1;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};

// The rows of column x between y1 and y2 that are not colour 0 (the scroll-bar thumb).
inline Span lit_span(const scr::Surface &s, int x, int y1, int y2) {
    Span sp;
    for (int y = y1; y <= y2; ++y)
        if (s.at(x, y) != 0) {
            if (sp.top < 0) sp.top = y;
            sp.bottom = y;
        }
    return sp;
}

class ViewTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        plat::install_key_source(&snap_);
    }
    void press(std::initializer_list<int> codes) {
        for (int c : codes) snap_.keys.push_back(c);
    }
    const scr::Surface &shot(size_t i) const { return *snap_.shots.at(i); }

    SnapshotKeys snap_;
};
