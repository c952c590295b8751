#include "screen/presenter.h"
#include <cstdlib>

namespace scr {

std::unique_ptr<Presenter> make_headless_presenter();
std::unique_ptr<Presenter> make_sdl_presenter(int scale, std::string &error);

bool display_available() {
    const char *d = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

std::unique_ptr<Presenter> open_presenter(const std::string &kind, int scale, std::string &error) {
    if (kind == "headless") return make_headless_presenter();
    if (kind == "sdl") return make_sdl_presenter(scale, error);
    error = "unknown display '" + kind + "' (use sdl or headless)";
    return nullptr;
}

namespace {
// Nothing to show and no window events: the surface is only written out as PNG on demand.
struct Headless final : Presenter {
    void pump() override {}
};
} // namespace

std::unique_ptr<Presenter> make_headless_presenter() {
    return std::make_unique<Headless>();
}

} // namespace scr
