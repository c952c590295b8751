// The run records the procedures leave, through the station's journal (records.db): a board
// test's record holds the result window's lines as its steps and the day file's readings as
// its measurements, value for value; a failing run's failing steps carry their limits; the
// battery calibrations and the sleep-current test are recorded the same way.
#include "board_fixture.h"
#include "platform/keys.h"
#include "procedures/battery_cal.h"
#include "procedures/board_test.h"
#include "procedures/result_files.h"
#include "procedures/sleep_current.h"
#include "records/local_journal.h"
#include "settings_fixture.h"
#include "sim/sim_supply.h"
#include "ui/dialogs.h"
#include <cstdio>
#include <regex>

namespace {

// records.db in the test's start directory, installed as the station installs it.
struct Journal {
    std::unique_ptr<records::SqliteStore> store;
    std::unique_ptr<records::LocalJournal> journal;
    Journal() {
        records::OpenFault fault;
        std::string err;
        store = records::SqliteStore::open("records.db", {}, fault, err);
        EXPECT_TRUE(store) << err;
        journal = std::make_unique<records::LocalJournal>(*store, nullptr);
        records::install_journal(journal.get());
    }
    ~Journal() { records::install_journal(nullptr); }
    std::vector<records::Run> runs() {
        std::vector<records::Run> out;
        std::string err;
        EXPECT_TRUE(records::for_each_run(
            *store, {}, [&](const records::Run &r) { out.push_back(r); }, err))
            << err;
        return out;
    }
};

// The eight readings of the last record of the day file, in its order.
std::vector<int> day_file_readings(const std::string &file) {
    std::vector<int> v;
    static const std::regex line(" OFF\\(3.3V\\): *(\\d+), TALK\\(3.5V\\): *(\\d+), "
                                 "IDLE\\(3.5V\\): *(\\d+), FULL\\(4.2V\\): *(\\d+)");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), line);
         it != std::sregex_iterator(); ++it)
        for (int k = 1; k <= 4; ++k) v.push_back(std::stoi((*it)[k]));
    if (v.size() > 8) v.erase(v.begin(), v.end() - 8);
    return v;
}

// Which reading each byte of the block is: OFF, TALK, TALK (IDLE), FULL, twice.
const char *const BLOCK_READING[8] = {"Battery ADC OFF (3.3 V)",  "Battery ADC TALK (3.5 V)",
                                      "Battery ADC TALK (3.5 V)", "Battery ADC FULL (4.2 V)",
                                      "Battery ADC OFF (3.3 V)",  "Battery ADC TALK (3.5 V)",
                                      "Battery ADC TALK (3.5 V)", "Battery ADC FULL (4.2 V)"};

const records::Measurement *last_of(const records::Run &r, const std::string &name) {
    const records::Measurement *m = nullptr;
    for (const auto &x : r.measurements)
        if (x.name == name) m = &x;
    return m;
}

class RecordedBoardTest : public BoardFixture {
  protected:
    // Every step as the result window shows it, and every reading of the day file, in the run.
    void expect_matches_window_and_day_file(const records::Run &r, size_t lines) {
        ASSERT_EQ(r.steps.size(), lines);
        for (const records::Step &s : r.steps)
            EXPECT_EQ(verdict_of(s.name), s.verdict == "pass" ? ": OK  " : ": FAIL") << s.name;
        const std::vector<int> day = day_file_readings(result_file());
        ASSERT_EQ(day.size(), 8u) << result_file();
        for (int b = 0; b < 8; ++b) {
            const records::Measurement *m = last_of(r, BLOCK_READING[b]);
            ASSERT_NE(m, nullptr) << BLOCK_READING[b];
            EXPECT_EQ(m->value, day[b]) << "byte " << b;
            EXPECT_EQ(m->attempt, r.attempts);
        }
    }
};

} // namespace

TEST_F(RecordedBoardTest, APassingBoardTestIsOneRecordOfItsWindowAndItsDayFile) {
    Journal j;
    type({plat::KEY_ENTER});
    BOARDTEST();
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    const records::Run &r = runs[0];
    EXPECT_EQ(r.procedure, "board test");
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.hw_version, "MVT1.100");
    EXPECT_FALSE(r.jig_mode);
    // the pauses of the sequence on the station's clock, as the window's elapsed time shows them
    char elapsed[64];
    const int secs = (int)r.duration_s;
    std::snprintf(elapsed, sizeof elapsed, "Elapsed Time ...... %02d:%02d", secs / 60, secs % 60);
    EXPECT_TRUE(drawn(elapsed)) << elapsed;
    EXPECT_GT(secs, 20);
    expect_matches_window_and_day_file(r, 16);
    EXPECT_EQ(r.steps[0].name, "Full reset command... [2767]");
    EXPECT_EQ(r.measurements.size(), 3u);
    for (const auto &m : r.measurements) {
        EXPECT_EQ(m.unit, "ADC");
        EXPECT_EQ(m.verdict, "pass");
    }
}

TEST_F(RecordedBoardTest, AFailingRunsFailingStepsCarryTheirLimits) {
    struct Case {
        int off, talk, full;
        const char *reading;
        double low, high;
    } cases[] = {
        {151, 200, 60, "Battery ADC OFF (3.3 V)", 152, 210},
        {160, 243, 60, "Battery ADC TALK (3.5 V)", 184, 242},
        {160, 200, 39, "Battery ADC FULL (4.2 V)", 40, 98},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reading);
        std::remove("records.db");
        Journal j;
        readings(c.off, c.talk, c.full);
        clear_texts();
        type({plat::KEY_ENTER});
        BOARDTEST();
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        const records::Run &r = runs[0];
        EXPECT_EQ(r.verdict, "fail");
        EXPECT_EQ(r.attempts, 2);
        expect_matches_window_and_day_file(r, 16);
        int failing = 0;
        for (const auto &m : r.measurements) {
            if (m.verdict != "fail") continue;
            ++failing;
            EXPECT_EQ(m.name, c.reading);
            EXPECT_EQ(m.low, c.low);
            EXPECT_EQ(m.high, c.high);
            EXPECT_TRUE(m.value < m.low || m.value > m.high);
        }
        EXPECT_EQ(failing, 2) << "one out of its window in each attempt";
        std::remove(RADBATWORKFILE.c_str());
    }
}

TEST_F(RecordedBoardTest, ARunThatEndsAtOnceIsAFailedRecordNamingItsFailure) {
    Journal j;
    silence(0x51);
    type({plat::KEY_ENTER}); // the failure box waits
    BOARDTEST();
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "fail");
    ASSERT_EQ(runs[0].steps.size(), 1u);
    EXPECT_EQ(runs[0].steps[0].name, "FAIL..  E2prom Full reset to handset");
    EXPECT_EQ(runs[0].steps[0].verdict, "fail");
}

TEST_F(RecordedBoardTest, BatteryCalibrationsAreRecordedToo) {
    Journal j;
    type({plat::KEY_ENTER});
    BATTERYONLY();
    type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
    MANUAL_BATT();
    readings(211, 200, 60); // the manual calibration ends at the OFF window
    type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
    MANUAL_BATT();
    auto runs = j.runs();
    ASSERT_EQ(runs.size(), 3u);
    std::sort(runs.begin(), runs.end(),
              [](const auto &a, const auto &b) { return a.started.utc < b.started.utc; });
    EXPECT_EQ(runs[0].procedure, "battery cal only");
    EXPECT_EQ(runs[0].verdict, "pass");
    ASSERT_EQ(runs[0].steps.size(), 10u);
    for (const auto &s : runs[0].steps) EXPECT_EQ(verdict_of(s.name), ": OK  ") << s.name;
    EXPECT_EQ(runs[1].procedure, "manual battery cal");
    EXPECT_EQ(runs[1].verdict, "pass");
    EXPECT_EQ(runs[1].hw_version, "");
    EXPECT_EQ(runs[1].steps.size(), 9u);
    EXPECT_EQ(runs[1].measurements.size(), 3u);
    EXPECT_EQ(runs[2].verdict, "fail");
    ASSERT_FALSE(runs[2].steps.empty());
    EXPECT_EQ(runs[2].steps.back().name, "OFF Battery SPEC out...");
    EXPECT_EQ(runs[2].steps.back().verdict, "fail");
    const records::Measurement *off = last_of(runs[2], "Battery ADC OFF (3.3 V)");
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->value, 211);
    EXPECT_EQ(off->verdict, "fail");
}

namespace {
class RecordedSleepTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        START_FLAG = 1;
        STARTC = 0.0f;
        sim::sim_supply().noise_amps = 0;
    }
    TempCwd cwd_;
};
} // namespace

TEST_F(RecordedSleepTest, TenReadingsWithTheirLimitsAndTheBaseline) {
    Journal j;
    sim::SimSupply &s = sim::sim_supply();
    s.load_amps = 0.0090;
    s.baseline_amps = 0.0020;
    s.baseline_readings = sim::SIM_BASELINE_READINGS;
    type({plat::KEY_ENTER, plat::KEY_ENTER});
    CURR_SLEEP();
    s.load_amps = 0.0400; // above the peak limit: OK too
    type({plat::KEY_ENTER});
    CURR_SLEEP();
    auto runs = j.runs();
    ASSERT_EQ(runs.size(), 2u);
    std::sort(runs.begin(), runs.end(),
              [](const auto &a, const auto &b) { return a.started.utc < b.started.utc; });
    const records::Run &first = runs[0];
    EXPECT_EQ(first.procedure, "sleep current");
    EXPECT_EQ(first.verdict, "pass");
    ASSERT_EQ(first.measurements.size(), 11u); // the baseline, then the ten readings
    EXPECT_EQ(first.measurements[0].name, "sleep current baseline");
    EXPECT_NEAR(first.measurements[0].value, 0.0020, 1e-6);
    for (size_t i = 1; i < 11; ++i) {
        const auto &m = first.measurements[i];
        EXPECT_EQ(m.name, "sleep current");
        EXPECT_EQ(m.unit, "A");
        EXPECT_EQ(m.low, 0.0057);
        EXPECT_EQ(m.high, 0.0135);
        EXPECT_NEAR(m.value, 0.0120, 1e-6); // 0.0090 - 0.0020 + 0.005
        EXPECT_EQ(m.verdict, "pass");
    }
    EXPECT_EQ(first.steps.size(), 11u); // ten result lines and the setting current
    EXPECT_EQ(first.steps[0].name, "Sleep current   [0.0120]");
    EXPECT_EQ(runs[1].measurements.size(), 10u); // no baseline taken again
    EXPECT_EQ(runs[1].verdict, "pass");
    EXPECT_EQ(runs[1].measurements[0].verdict, "pass");
    EXPECT_GT(runs[1].measurements[0].value, 0.03);
}
