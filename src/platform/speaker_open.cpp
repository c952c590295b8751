// Chooses the speaker backend named on the command line.
#include "platform/speaker_backends.h"

namespace plat {

namespace {
struct SilentSpeaker final : Speaker {
    void sound(int) override {}
    void nosound() override {}
};
} // namespace

std::unique_ptr<Speaker> open_silent_speaker() {
    return std::make_unique<SilentSpeaker>();
}

// "sdl", "none", "pcspkr" or "pcspkr:DEVICE".
std::unique_ptr<Speaker> open_speaker(const std::string &kind, std::string &error) {
    static const std::string PCSPKR = "pcspkr";
    if (kind == "sdl") return open_sdl_speaker(error);
    if (kind == "none") return open_silent_speaker();
    if (kind == PCSPKR) return open_pcspkr_speaker("", error);
    if (kind.rfind(PCSPKR + ":", 0) == 0 && kind.size() > PCSPKR.size() + 1)
        return open_pcspkr_speaker(kind.substr(PCSPKR.size() + 1), error);
    error = "unknown speaker '" + kind + "' (sdl, pcspkr or none)";
    return nullptr;
}

} // namespace plat
