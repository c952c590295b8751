// Speaker backends: the choice by name, the PC speaker's input events, SDL audio.
#include "platform/fd_io.h"
#include "platform/speaker.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(Speaker, NoneIsSilentAndUnknownKindsAreNamed) {
    std::string err;
    auto none = plat::open_speaker("none", err);
    ASSERT_NE(none, nullptr);
    none->sound(440);
    none->nosound();
    for (const char *kind : {"beeper", "", "pcspkr:"}) {
        // Without this, the message of the previous kind could still be in err when the next one
        // is searched.
        err.clear();
        EXPECT_EQ(plat::open_speaker(kind, err), nullptr) << kind;
        EXPECT_NE(err.find(std::string("'") + kind + "'"), std::string::npos) << err;
    }
}

// A temporary file takes the place of the input device, so the events the backend writes can be
// read back as input_event records.
TEST(Speaker, PcSpeakerSendsToneEvents) {
    char path[] = "/tmp/kvb-pcspkr-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::string err;
        auto spk = plat::open_speaker(std::string("pcspkr:") + path, err);
        ASSERT_NE(spk, nullptr) << err;
        spk->sound(580);
        spk->nosound();
        // The tone is left sounding on purpose: the fourth event, with value 0, has to come from
        // the destructor.
        spk->sound(1600);
    } // closing silences the speaker
    // Room for eight events where four are expected, so a surplus event makes n too large instead
    // of going unread. The backend was given the path, not fd, so fd still reads from the start of
    // the file.
    std::vector<input_event> evs(8);
    ssize_t n = read(fd, evs.data(), evs.size() * sizeof(input_event));
    close(fd);
    unlink(path);
    ASSERT_EQ(n, (ssize_t)(4 * sizeof(input_event)));
    const int values[] = {580, 0, 1600, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(evs[i].type, EV_SND);
        EXPECT_EQ(evs[i].code, SND_TONE);
        EXPECT_EQ(evs[i].value, values[i]);
    }
}

TEST(Speaker, MissingPcSpeakerDeviceIsNamed) {
    std::string err;
    EXPECT_EQ(plat::open_speaker("pcspkr:/no/such/event-spkr", err), nullptr);
    EXPECT_NE(err.find("/no/such/event-spkr"), std::string::npos) << err;
    err.clear();
    if (auto spk = plat::open_speaker("pcspkr", err)) GTEST_SKIP() << "this machine has one";
    EXPECT_NE(err.find("PC speaker"), std::string::npos) << err;
}

// Selects the SDL audio driver for one scope. Declare it before the speaker, so that the variable
// is set when SDL is opened and is removed only after the speaker has been destroyed.
struct AudioDriver {
    explicit AudioDriver(const char *name) { setenv("SDL_AUDIODRIVER", name, 1); }
    ~AudioDriver() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(Speaker, SdlWithoutAudioDeviceGivesAClearError) {
    AudioDriver driver("no-such-driver");
    std::string err;
    EXPECT_EQ(plat::open_speaker("sdl", err), nullptr);
    EXPECT_NE(err.find("SDL audio"), std::string::npos) << err;
}

TEST(Speaker, SdlPlaysOnTheDummyDriver) {
    AudioDriver driver("dummy");
    std::string err;
    auto spk = plat::open_speaker("sdl", err);
    if (!spk) GTEST_SKIP() << "no dummy SDL audio driver: " << err;
    spk->sound(760);
    spk->nosound();
    spk.reset();
    // the audio subsystem is given back: it can be opened again
    EXPECT_NE(plat::open_speaker("sdl", err), nullptr) << err;
}

// The audio device (and its thread, which wakes the process even for silence) is given back
// after a while of silence and taken again at the next tone.
TEST(Speaker, SdlGivesItsAudioDeviceBackWhenSilentAndTakesItAgainForATone) {
    AudioDriver driver("dummy");
    std::string err;
    auto spk = plat::open_speaker("sdl", err);
    if (!spk) GTEST_SKIP() << "no dummy SDL audio driver: " << err;
    // Linux lists one entry per thread of the process in /proc/self/task, so the end of the audio
    // thread shows up as a smaller count.
    auto threads = [] {
        int n = 0;
        for ([[maybe_unused]] const auto &e :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    spk->sound(760);
    EXPECT_EQ(spk->idle_due_ms(), -1) << "sounding: nothing to give back";
    spk->nosound();
    // A point in time on the monotonic_ms() clock, not a duration; -1 means that nothing is
    // waiting to be given back.
    const int64_t due = spk->idle_due_ms();
    ASSERT_GE(due, plat::monotonic_ms());
    // An early idle() must neither release the device nor move the deadline, or a caller that
    // polls often would never reach it.
    spk->idle(); // too early
    EXPECT_EQ(spk->idle_due_ms(), due);
    const int with_device = threads();
    // Sleeps until 5 ms past the deadline: with due 1000 ms ahead, for 1005 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(due - plat::monotonic_ms() + 5));
    spk->idle();
    EXPECT_EQ(spk->idle_due_ms(), -1) << "given back";
    EXPECT_LT(threads(), with_device) << "the audio thread has ended";
    spk->sound(580); // taken again
    spk->nosound();
    EXPECT_GE(spk->idle_due_ms(), plat::monotonic_ms());
}

} // namespace
