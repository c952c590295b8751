// The completion and error tunes: notes, pauses and total time on the virtual clock.
#include "platform/speaker.h"
#include "support/station_fixture.h"
#include "ui/dialogs.h"
#include <vector>

namespace {

struct Tone {
    int64_t at_ms;
    int hz; // 0: silence
    bool operator==(const Tone &) const = default;
};

// Notes each call with the time of the virtual clock; nosound is recorded as 0 Hz.
struct RecordingSpeaker final : plat::Speaker {
    explicit RecordingSpeaker(plat::Clock &c) : clock(c) {}
    void sound(int hz) override { tones.push_back({clock.now_ms(), hz}); }
    void nosound() override { tones.push_back({clock.now_ms(), 0}); }
    plat::Clock &clock;
    std::vector<Tone> tones;
};

class TuneTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        plat::install_speaker(&spk);
    }
    void TearDown() override {
        // Taken out before spk is destroyed, since the installed pointer would otherwise outlast
        // it.
        plat::install_speaker(nullptr);
        StationTest::TearDown();
    }
    RecordingSpeaker spk{clock_};
};

TEST_F(TuneTest, EndSoundPlaysThreeNotesInOneAndThreeQuarterSeconds) {
    END_SOUND();
    EXPECT_EQ(clock_.now_ms(), 1750);
    // The delays are note, pause, note, pause, note: 500 + 200 + 500 + 50 + 500 = 1750.
    EXPECT_EQ(clock_.delays, (std::vector<int64_t>{500, 200, 500, 50, 500}));
    EXPECT_EQ(spk.tones, (std::vector<Tone>{
                             {0, 580}, {500, 0}, {700, 580}, {1200, 0}, {1250, 760}, {1750, 0}}));
}

TEST_F(TuneTest, ErrSoundAlternatesThreeTimesInSixHundredMilliseconds) {
    ERR_SOUND();
    EXPECT_EQ(clock_.now_ms(), 600);
    // Six delays of 100 ms; unlike in the other tune, the pitch changes without a silence in
    // between.
    EXPECT_EQ(clock_.delays, (std::vector<int64_t>(6, 100)));
    EXPECT_EQ(
        spk.tones,
        (std::vector<Tone>{
            {0, 1600}, {100, 1000}, {200, 1600}, {300, 1000}, {400, 1600}, {500, 1000}, {600, 0}}));
}

TEST_F(TuneTest, TunesKeepTheirTimeWithoutASpeaker) {
    plat::install_speaker(nullptr);
    ERR_SOUND();
    END_SOUND();
    // 600 + 1750: the tunes wait for their full time even when no speaker is installed.
    EXPECT_EQ(clock_.now_ms(), 2350);
}

} // namespace
