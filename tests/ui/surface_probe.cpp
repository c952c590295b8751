/*
 * Reads pixels back from a screen surface and copies the screen while the code under test waits
 * for input. Rectangles include both of their corners, and the functions without a surface
 * argument look at the live screen. SurfaceSpy installs itself as the event pump and compares the
 * surface's version at each poll.
 */
#include "ui/surface_probe.h"
#include <algorithm>
#include <cstring>

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    return os << "(" << r.x1 << "," << r.y1 << ")-(" << r.x2 << "," << r.y2 << ")";
}

Placed placed(const DrawnText *t) {
    return t ? Placed{t->x, t->y, t->fg, t->bg} : Placed{-1, -1, -1, -1};
}

std::ostream &operator<<(std::ostream &os, const Placed &p) {
    return os << "at (" << p.x << "," << p.y << ") in " << p.fg << " on " << p.bg;
}

void paint_desktop(uint8_t c) {
    scr::Surface &s = scr::surface();
    std::memset(s.px, c, sizeof s.px);
    // The pixels are written directly here, so the version must be raised by hand, or SurfaceSpy
    // would miss the change.
    ++s.version;
}

Rect changed_area(const scr::Surface &s, uint8_t background, int y_from, int y_to) {
    // Starts inverted, so the first differing pixel sets all four edges.
    Rect r{scr::SCREEN_W, scr::SCREEN_H, -1, -1};
    for (int y = y_from; y <= y_to; ++y)
        for (int x = 0; x < scr::SCREEN_W; ++x) {
            if (s.at(x, y) == background) continue;
            r.x1 = std::min(r.x1, x);
            r.y1 = std::min(r.y1, y);
            r.x2 = std::max(r.x2, x);
            r.y2 = std::max(r.y2, y);
        }
    return r;
}

Rect changed_area(uint8_t background, int y_from, int y_to) {
    return changed_area(scr::surface(), background, y_from, y_to);
}

bool filled(const scr::Surface &s, const Rect &r, uint8_t c) {
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            if (s.at(x, y) != c) return false;
    return true;
}

bool filled(const Rect &r, uint8_t c) {
    return filled(scr::surface(), r, c);
}

bool same_rect(const scr::Surface &a, const scr::Surface &b, const Rect &r) {
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

SurfaceSpy::SurfaceSpy() {
    plat::install_event_pump(this);
}
SurfaceSpy::~SurfaceSpy() {
    plat::install_event_pump(nullptr);
}

void SurfaceSpy::pump() {
    // Runs first, so that what it draws is already in the copy.
    if (on_pump) on_pump();
    const scr::Surface &s = scr::surface();
    if (s.version == seen_) return;
    seen_ = s.version;
    shots.push_back(std::make_unique<scr::Surface>(s));
}
