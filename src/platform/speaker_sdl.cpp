// Speaker backend: a square wave on the default SDL audio device (SDL loaded when first used).
#include "platform/sdl_library.h"
#include "platform/speaker_backends.h"
#include <atomic>

namespace plat {

namespace {

constexpr int16_t AMPLITUDE = 4000;

struct SdlSpeaker final : Speaker {
    const SdlLibrary *sdl;
    SDL_AudioDeviceID dev = 0;
    int rate = 0;
    std::atomic<int> hz{0};
    double phase = 0; // in cycles, 0 .. 1; touched by the audio thread only

    explicit SdlSpeaker(const SdlLibrary *lib) : sdl(lib) {}
    ~SdlSpeaker() override {
        if (dev) sdl->SDL_CloseAudioDevice(dev);
        sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void sound(int f) override { hz.store(f > 0 ? f : 0); }
    void nosound() override { hz.store(0); }

    static void fill(void *self, Uint8 *stream, int bytes) {
        auto *s = static_cast<SdlSpeaker *>(self);
        auto *out = reinterpret_cast<int16_t *>(stream);
        const int n = bytes / (int)sizeof(int16_t);
        const int f = s->hz.load();
        const double step = s->rate > 0 ? (double)f / s->rate : 0;
        for (int i = 0; i < n; ++i) {
            if (f == 0) {
                out[i] = 0;
                continue;
            }
            out[i] = s->phase < 0.5 ? AMPLITUDE : (int16_t)-AMPLITUDE;
            s->phase += step;
            if (s->phase >= 1) s->phase -= (int)s->phase;
        }
    }
};

} // namespace

std::unique_ptr<Speaker> open_sdl_speaker(std::string &error) {
    std::string why;
    const SdlLibrary *sdl = sdl_library(why);
    if (!sdl) {
        error = "cannot start SDL audio for the speaker: " + why;
        return nullptr;
    }
    if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("cannot start SDL audio for the speaker: ") + sdl->SDL_GetError();
        return nullptr;
    }
    auto s = std::make_unique<SdlSpeaker>(sdl); // from here on its destructor quits the subsystem
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &SdlSpeaker::fill;
    want.userdata = s.get();
    s->dev = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (s->dev == 0) {
        error = std::string("no SDL audio device for the speaker: ") + sdl->SDL_GetError();
        return nullptr;
    }
    s->rate = have.freq;
    sdl->SDL_PauseAudioDevice(s->dev, 0);
    return s;
}

} // namespace plat
