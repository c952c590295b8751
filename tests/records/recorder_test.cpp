// The recorder the procedures call: it keeps the run in hand and gives the journal the header
// when the run begins and the whole run when it ends, on the station's clock.
#include "platform/clock.h"
#include "records/recorder.h"
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

// Keeps a copy of each run and change handed to the journal, in order of arrival. Because the runs
// are copied, the header in `begun` stays as it was at the start while the recorder goes on
// filling the run, so a test can compare it with the whole run in `ended`.
struct Capture final : records::Journal {
    std::vector<records::Run> begun, ended;
    std::vector<records::SettingChange> changes;
    void run_begun(const records::Run &r) override { begun.push_back(r); }
    void run_ended(const records::Run &r) override { ended.push_back(r); }
    void setting_changed(const records::SettingChange &c) override { changes.push_back(c); }
};

struct RecorderTest : ::testing::Test {
    plat::VirtualClock clock{1767268800000LL}; // 2026-01-01 12:00:00 UTC
    Capture cap;
    void SetUp() override {
        // The clock and the journal are handed over as pointers to members of this fixture, so
        // TearDown has to withdraw them before the members are destroyed.
        plat::install_clock(&clock);
        records::install_journal(&cap);
        records::set_station("line3-st1", "1.06");
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with its run still open. It is ended while the
        // journal and the clock are still installed, so that no open run reaches the next test.
        if (records::run_open()) records::end_run_aborted();
        records::install_journal(nullptr);
        plat::install_clock(nullptr);
    }
};

} // namespace

TEST_F(RecorderTest, ARunGoesToTheJournalWhenItBeginsAndWholeWhenItEnds) {
    records::begin_run(records::BOARD_TEST, true);
    ASSERT_EQ(cap.begun.size(), 1u);
    EXPECT_EQ(cap.begun[0].verdict, "running");
    EXPECT_EQ(cap.begun[0].started.utc, "2026-01-01T12:00:00.000Z");
    EXPECT_EQ(cap.begun[0].station, "line3-st1");
    EXPECT_TRUE(cap.begun[0].jig_mode);
    EXPECT_TRUE(records::is_uuid(cap.begun[0].uuid));
    clock.advance(3000);
    records::record_step("WAP RESET                   ", true);
    records::record_measurement("Battery ADC OFF (3.3 V)", 151, "ADC", 152, 210);
    // Counts for what is recorded after it: the first reading keeps attempt 1, the next gets 2,
    // and the run ends with 2 attempts.
    records::set_attempt(2);
    records::record_measurement("Battery ADC OFF (3.3 V)", 152, "ADC", 152, 210);
    // 0.04 is above the high limit of 0.0135 and still passes, as the last argument is true.
    records::record_measurement("sleep current", 0.04, "A", 0.0057, 0.0135, true); // peak rule
    records::set_hw_version("MVT1.100");
    // With the 3000 ms before the step this makes 125500 ms, hence 125.5 s and an end at
    // 12:02:05.500.
    clock.advance(122500);
    records::end_run(false);
    ASSERT_EQ(cap.ended.size(), 1u);
    const records::Run &r = cap.ended[0];
    EXPECT_EQ(r.uuid, cap.begun[0].uuid);
    EXPECT_EQ(r.verdict, "fail");
    EXPECT_EQ(r.attempts, 2);
    EXPECT_DOUBLE_EQ(r.duration_s, 125.5);
    EXPECT_EQ(r.ended.utc, "2026-01-01T12:02:05.500Z");
    EXPECT_EQ(r.hw_version, "MVT1.100");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].at_utc, "2026-01-01T12:00:03.000Z");
    ASSERT_EQ(r.measurements.size(), 3u);
    // 151 is one below the low limit of 152; the second reading lies on it and passes.
    EXPECT_EQ(r.measurements[0].verdict, "fail");
    EXPECT_EQ(r.measurements[0].attempt, 1);
    EXPECT_EQ(r.measurements[1].verdict, "pass"); // bounds included
    EXPECT_EQ(r.measurements[1].attempt, 2);
    EXPECT_EQ(r.measurements[2].verdict, "pass");
    EXPECT_FALSE(records::run_open());
    records::record_step("after the end", true); // no run open: nothing happens
    // The ended run stays readable, still with its one step.
    EXPECT_TRUE(records::current_run().steps.size() == 1);
}

TEST_F(RecorderTest, AReadingThatIsNoNumberIsAFailureWithNoValueAndOpenLimitsAreNone) {
    records::begin_run(records::SLEEP_CURRENT, false);
    // The last argument cannot make a NaN or infinite reading pass; the limits are kept all the
    // same.
    records::record_measurement("sleep current", NAN, "A", 0.0057, 0.0135, true);
    records::record_measurement("sleep current", INFINITY, "A", 0.0057, 0.0135, true);
    // Here the limits are not finite: they are stored as absent, and the finite value stays.
    records::record_measurement("baseline", 0.001, "A", NAN, NAN, true);
    records::record_measurement("baseline", 0.001, "A", -INFINITY, INFINITY, true);
    records::end_run(false);
    const auto &m = cap.ended.at(0).measurements;
    ASSERT_EQ(m.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_FALSE(m[i].value.has_value()) << i;
        EXPECT_EQ(m[i].verdict, "fail") << i;
        EXPECT_EQ(m[i].low, 0.0057);
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(m[i].value, 0.001);
        EXPECT_FALSE(m[i].low.has_value()) << i;
        EXPECT_FALSE(m[i].high.has_value()) << i;
    }
}

TEST_F(RecorderTest, ARunBegunWhileAnotherIsOpenEndsTheOtherAsAborted) {
    records::begin_run(records::SLEEP_CURRENT, false);
    // Nothing ends the first run explicitly; this call does, so the aborted run comes first in
    // `ended`.
    records::begin_run(records::BATTERY_CAL_ONLY, false);
    ASSERT_EQ(cap.ended.size(), 1u);
    EXPECT_EQ(cap.ended[0].verdict, "aborted");
    EXPECT_EQ(cap.ended[0].procedure, "sleep current");
    EXPECT_NE(cap.begun[0].uuid, cap.begun[1].uuid);
    records::end_run(true);
    EXPECT_EQ(cap.ended[1].verdict, "pass");
}

TEST_F(RecorderTest, SettingsChangesCarryTheFieldAndBothValues) {
    // No run is open here: a settings change reaches the journal without one.
    records::record_setting_change("CHANGE CFG", "hardver", "MVT1.100", "MVT1.200");
    ASSERT_EQ(cap.changes.size(), 1u);
    EXPECT_EQ(cap.changes[0].field, "hardver");
    EXPECT_EQ(cap.changes[0].old_value, "MVT1.100");
    EXPECT_EQ(cap.changes[0].new_value, "MVT1.200");
    // Only the length is checked, since the hour depends on the machine's time zone.
    EXPECT_EQ(cap.changes[0].at.local.size(), 24u); // "Thu Jan  1 12:00:00 2026"
}

TEST(RecordsUuid, VersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string u = records::new_uuid();
        ASSERT_TRUE(records::is_uuid(u)) << u;
        // Index 14 opens the third group and holds the version; index 19 opens the fourth, where
        // the variant bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        EXPECT_TRUE(seen.insert(u).second);
    }
    // The last two go wrong only in their final group: g is no hex digit, and the other is too
    // long.
    for (const char *bad : {"", "not-a-uuid", "11111111-2222-4333-8444-55555555555g",
                            "11111111-2222-4333-8444-5555555555555"})
        EXPECT_FALSE(records::is_uuid(bad)) << bad;
}

TEST_F(RecorderTest, AHardwareVersionOfAnyBytesIsKeptAsPrintableTextThatGivesTheBytesBack) {
    struct Case {
        std::string read, kept;
    } cases[] = {
        {"MVT1.100", "MVT1.100"},
        {"MVT\xff\xfe", "MVT\\xFF\\xFE"},
        {"A\\xFFB", "A\\x5CxFFB"}, // a backslash of its own is escaped too
        {std::string("\x01\x7f\x80 ~", 5), "\\x01\\x7F\\x80 ~"},
        {"\xc3\xa9", "\\xC3\\xA9"}, // UTF-8 from a handset is bytes like any other
    };
    for (const Case &c : cases) {
        records::begin_run(records::BOARD_TEST, false);
        records::set_hw_version(c.read);
        records::end_run(true);
        ASSERT_FALSE(cap.ended.empty());
        const std::string kept = cap.ended.back().hw_version;
        EXPECT_EQ(kept, c.kept);
        for (unsigned char ch : kept) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << kept;
        EXPECT_EQ(records::bytes_of_text(kept), c.read) << kept;
    }
    std::string every;
    for (int b = 0; b < 256; ++b) every += (char)b;
    EXPECT_EQ(records::bytes_of_text(records::text_of_bytes(every)), every);
}

// The end of a run is an event: its handler runs once for each run that ended, after the
// journal has the whole run, whichever way it ended, and not for a run written again.
TEST_F(RecorderTest, EachEndedRunRaisesTheRunEndedEventOnceAfterTheJournalHasIt) {
    // the verdict of the run the journal had last at each event
    std::vector<std::string> ended;
    records::on_run_ended(
        [&] { ended.push_back(cap.ended.empty() ? "" : cap.ended.back().verdict); });
    records::begin_run(records::BOARD_TEST, false);
    EXPECT_TRUE(ended.empty()) << "a run that begins is no end";
    records::end_run(true);
    records::set_result_file("written"); // the ended run written again: no new end
    records::begin_run(records::BOARD_TEST, false);
    records::begin_run(records::BOARD_TEST, false); // over an open one: that one ends aborted
    records::end_run_aborted();
    records::end_run_aborted(); // none open: nothing ends
    EXPECT_EQ(ended, (std::vector<std::string>{records::PASS, records::ABORTED, records::ABORTED}));
    records::on_run_ended(nullptr);
    records::begin_run(records::BOARD_TEST, false);
    records::end_run(true);
    EXPECT_EQ(ended.size(), 3u) << "no handler: nothing runs";
}

// A run whose verdict is committed before it ends (what is left may wait for the operator) is
// written ended with it at once and as it goes on, never as running again; cut short, it ends
// with that verdict, not aborted; ended, with the verdict it ends with.
TEST_F(RecorderTest, ARunCommittedWithItsVerdictKeepsItUnlessItsEndGivesAnother) {
    const struct {
        const char *what;
        std::function<void()> end;
        const char *verdict;
    } cases[] = {
        {"cut short", [] { records::end_run_aborted(); }, "pass"},
        {"a run begun over it", [] { records::begin_run(records::BOARD_TEST, false); }, "pass"},
        {"ended with another verdict", [] { records::end_run(false); }, "fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cap.ended.clear();
        records::begin_run(records::BOARD_TEST, false);
        clock.advance(5000);
        records::commit_verdict(true);
        ASSERT_EQ(cap.ended.size(), 1u);
        EXPECT_EQ(cap.ended[0].verdict, "pass");
        EXPECT_EQ(cap.ended[0].ended.utc, records::stamp_of(clock.calendar_ms()).utc);
        EXPECT_DOUBLE_EQ(cap.ended[0].duration_s, 5.0);
        EXPECT_TRUE(records::run_open()) << "what follows is kept with it";
        clock.advance(1000);
        records::record_step("final calibration upload", true);
        records::operator_wait_begun("ERROR : Could not open def.cal --");
        ASSERT_EQ(cap.ended.size(), 3u) << "written whole as it goes on";
        EXPECT_EQ(cap.ended[2].verdict, "pass");
        EXPECT_EQ(cap.ended[2].steps.size(), 1u);
        EXPECT_EQ(cap.ended[2].waits.size(), 1u);
        const std::string uuid = cap.ended[0].uuid;
        clock.advance(40000);
        c.end();
        ASSERT_EQ(cap.ended.size(), 4u);
        EXPECT_EQ(cap.ended[3].uuid, uuid);
        EXPECT_EQ(cap.ended[3].verdict, c.verdict);
        EXPECT_DOUBLE_EQ(cap.ended[3].duration_s, 46.0);
        if (records::run_open()) records::end_run(false);
    }
}
