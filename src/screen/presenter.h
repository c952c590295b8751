// Presenters put the surface in front of the operator: an SDL window, or nothing at all
// (headless) with the PNG snapshot and the screen log.
#pragma once
#include "platform/backend_kind.h"
#include "platform/events.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_KeyboardEvent;

namespace scr {

struct Presenter : plat::EventPump {
    // Close the window and give the display back (the text screen of DOS days).
    virtual void close() {}
    // With a key script, window key events are ignored.
    virtual void accept_keys(bool on) { accept_keys_ = on; }
    // How many times the window has been brought up to date (0 headless).
    virtual uint64_t presents() const { return 0; }

  protected:
    bool accept_keys_ = true;
};

// The kinds of presenter: "sdl" (a window of `scale` times the screen), "headless".
using PresenterKind = plat::BackendKind<Presenter>;
extern const std::span<const PresenterKind> PRESENTER_KINDS;
extern const plat::BackendFamily PRESENTER_FAMILY; // "display"
// The presenter of that kind, from PRESENTER_KINDS. On failure null and error set.
std::unique_ptr<Presenter> open_presenter(const std::string &kind, int scale, std::string &error);

// The BIOS key code of an SDL key event as the station's window reads it (0: a key that comes
// as text input, or none the station knows); for another window that types the station's keys.
int sdl_key_code(const SDL_KeyboardEvent &k);

// True when an X11 or Wayland display is there to open a window on.
bool display_available();

// Writes the surface as an 8-bit RGB PNG. False and error set on failure.
bool write_png(const std::string &path, std::string &error);
// The same PNG in memory, of SCREEN_W x SCREEN_H palette indexes (a copy of the surface).
bool encode_png(const uint8_t *indexes, std::vector<uint8_t> &out);

} // namespace scr
