// PC speaker stand-in. A tune always takes its full duration, whatever the backend.
#pragma once
#include "platform/backend_kind.h"
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

struct Speaker {
    virtual ~Speaker() = default;
    virtual void sound(int hz) = 0; // start a square wave
    virtual void nosound() = 0;
    // A speaker that keeps something running while it is silent (an audio device and its
    // thread) gives it back after a while: the monotonic time (monotonic_ms) at which idle()
    // should be called, -1 when it has nothing to give back.
    virtual int64_t idle_due_ms() const { return -1; }
    virtual void idle() {}
};

// No sound at all; tunes still take their time. The speaker while none is installed.
struct NullSpeaker final : Speaker {
    void sound(int) override {}
    void nosound() override {}
};

// The kinds of speaker: "sdl", "pcspkr[:DEVICE]", "none".
using SpeakerKind = BackendKind<Speaker>;
extern const std::span<const SpeakerKind> SPEAKER_KINDS;
extern const BackendFamily SPEAKER_FAMILY; // "speaker"
// Opens the speaker `given` names, from SPEAKER_KINDS. On failure returns null and sets error.
std::unique_ptr<Speaker> open_speaker(const std::string &given, std::string &error);

Speaker &speaker();
void install_speaker(Speaker *s); // not owned; nullptr: the NullSpeaker
} // namespace plat

// DOS sound()/nosound(); the caller times the tone with delay_ms().
void sound(int hz);
void nosound();
