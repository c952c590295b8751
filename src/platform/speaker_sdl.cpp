// Speaker backend: a square wave on the default SDL audio device (SDL loaded when first used).
#include "platform/events.h"
#include "platform/fd_io.h"
#include "platform/sdl_library.h"
#include "platform/speaker_backends.h"
#include <atomic>
#include <string>

namespace plat {

namespace {

constexpr int16_t AMPLITUDE = 4000;

// The audio device runs its own thread even while it plays silence, so it is closed once the
// speaker has been silent for IDLE_CLOSE_MS and opened again at the next tone.
struct SdlSpeaker final : Speaker {
    static constexpr int64_t IDLE_CLOSE_MS = 2000;

    const SdlLibrary *sdl;
    SDL_AudioDeviceID dev = 0;
    int rate = 0;
    std::atomic<int> hz{0};
    double phase = 0;         // in cycles, 0 .. 1; touched by the audio thread only
    int64_t silent_since = 0; // monotonic ms
    SourceId give_back = 0;   // the wait's timer that calls idle() once silent long enough

    explicit SdlSpeaker(const SdlLibrary *lib) : sdl(lib) { silent_since = monotonic_ms(); }
    ~SdlSpeaker() override {
        remove_source(give_back);
        close_device();
        sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open_device(std::string &error) {
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &SdlSpeaker::fill;
        want.userdata = this;
        dev = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (dev == 0) {
            error = std::string("no SDL audio device for the speaker: ") + sdl->SDL_GetError();
            return false;
        }
        rate = have.freq;
        sdl->SDL_PauseAudioDevice(dev, 0);
        return true;
    }
    void close_device() {
        if (dev) sdl->SDL_CloseAudioDevice(dev); // waits for the audio thread to end
        dev = 0;
    }

    void sound(int f) override {
        hz.store(f > 0 ? f : 0);
        if (f > 0) {
            remove_source(give_back);
            give_back = 0;
        }
        std::string ignored; // a device that went away: the tune is silent, its time kept
        if (f > 0 && !dev) open_device(ignored);
    }
    void nosound() override {
        if (hz.exchange(0) == 0) return;
        silent_since = monotonic_ms();
        remove_source(give_back);
        give_back = dev ? add_timer(silent_since + IDLE_CLOSE_MS,
                                    [this] {
                                        give_back = 0;
                                        idle();
                                    })
                        : 0;
    }
    int64_t idle_due_ms() const override {
        return dev && hz.load() == 0 ? silent_since + IDLE_CLOSE_MS : -1;
    }
    void idle() override {
        if (dev && hz.load() == 0 && monotonic_ms() >= silent_since + IDLE_CLOSE_MS) close_device();
    }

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
    if (!s->open_device(error)) return nullptr; // opened once now: a missing device is told
    return s;
}

} // namespace plat
