// PC speaker stand-in. A tune always takes its full duration, whatever the backend.
#pragma once
#include <memory>
#include <string>

namespace plat {

struct Speaker {
    virtual ~Speaker() = default;
    virtual void sound(int hz) = 0; // start a square wave
    virtual void nosound() = 0;
};

// "sdl", "pcspkr" or "none". On failure returns null and sets error.
std::unique_ptr<Speaker> open_speaker(const std::string &kind, std::string &error);

Speaker &speaker();
void install_speaker(Speaker *s); // not owned; nullptr: silent
} // namespace plat

// DOS sound()/nosound(); the caller times the tone with delay_ms().
void SOUND(int hz);
void NOSOUND();
