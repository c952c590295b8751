// Surface probes for the dialog and menu tests: rectangles of pixels, where texts stand, and
// snapshots of the screen taken whenever the station polls the keyboard (so a modal dialog can be
// looked at while it waits).
#pragma once
#include "platform/events.h"
#include "screen/surface.h"
#include "support/station_fixture.h"
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

struct Rect {
    int x1, y1, x2, y2;
    bool operator==(const Rect &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Rect &r);

// Where a text was drawn and in which colours; all -1 for a text that was never drawn.
struct Placed {
    int x, y, fg, bg;
    bool operator==(const Placed &) const = default;
};
Placed placed(const DrawnText *t);
std::ostream &operator<<(std::ostream &os, const Placed &p);

// Fills the whole screen with colour c (a desktop that is not black, so black boxes show).
void paint_desktop(uint8_t c);
// Smallest rectangle holding every pixel that differs from `background` (rows y_from..y_to).
Rect changed_area(const scr::Surface &s, uint8_t background, int y_from = 0, int y_to = 479);
Rect changed_area(uint8_t background, int y_from = 0, int y_to = 479);
// True when every pixel of r has colour c.
bool filled(const scr::Surface &s, const Rect &r, uint8_t c);
bool filled(const Rect &r, uint8_t c);
// True when the rectangle r is the same on both surfaces.
bool same_rect(const scr::Surface &a, const scr::Surface &b, const Rect &r);

// Takes a copy of the surface at every keyboard poll after which the screen has changed.
struct SurfaceSpy final : plat::EventPump {
    SurfaceSpy();
    ~SurfaceSpy() override;
    void pump() override;
    const scr::Surface &first() const { return *shots.at(0); }
    std::vector<std::unique_ptr<scr::Surface>> shots;
    std::function<void()> on_pump; // runs at every poll, e.g. to send handset bytes

  private:
    uint64_t seen_ = ~0ULL;
};
