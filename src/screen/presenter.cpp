/*
 * Chooses how the screen surface reaches the operator: a table maps each kind name to a factory,
 * and open_presenter hands that table to the shared backend opener. The headless presenter lives
 * here; the SDL one is built elsewhere and only declared here.
 */
#include "screen/presenter.h"
#include <cstdlib>

namespace scr {

std::unique_ptr<Presenter> make_headless_presenter();
std::unique_ptr<Presenter> make_sdl_presenter(int scale, std::string &error);

bool display_available() {
    // A variable that is set but empty counts as no display.
    const char *d = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

namespace {
// The open callbacks receive only an argument and an error string, so the scale travels through
// this variable.
int g_scale = 1; // of the window being opened

const PresenterKind KINDS[] = {
    {.name = "sdl",
     .argument = plat::Argument::NONE,
     .open = [](const std::string &,
                std::string &error) { return make_sdl_presenter(g_scale, error); },
     .usage = "sdl"},
    {.name = "headless",
     .argument = plat::Argument::NONE,
     .open = [](const std::string &, std::string &) { return make_headless_presenter(); },
     .usage = "headless"},
};
} // namespace

const std::span<const PresenterKind> PRESENTER_KINDS = KINDS;
const plat::BackendFamily PRESENTER_FAMILY = {.what = "display", .name_in_failure = false};

std::unique_ptr<Presenter> open_presenter(const std::string &kind, int scale, std::string &error) {
    // Must be stored before open_backend runs, because the sdl entry reads it while opening.
    g_scale = scale;
    return plat::open_backend(PRESENTER_KINDS, PRESENTER_FAMILY, kind, error);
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
