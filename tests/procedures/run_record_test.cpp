// The run records the procedures leave, through the station's journal (records.db): a board
// test's record holds the step rows that ran in each attempt, with their own times, the
// result window's lines as drawn, and the day file's readings as its measurements, value for
// value; a failing run's failing readings carry their limits; the battery calibrations and
// the sleep-current test are recorded the same way.
#include "board_fixture.h"
#include "platform/keys.h"
#include "procedures/battery_cal.h"
#include "procedures/board_test.h"
#include "procedures/result_files.h"
#include "procedures/sleep_current.h"
#include "records/limits.h"
#include "records/local_journal.h"
#include "records/report.h"
#include "settings_fixture.h"
#include "sim/sim_supply.h"
#include "ui/dialogs.h"
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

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
    // The result window's lines as drawn, and every reading of the day file, in the run.
    void expect_matches_window_and_day_file(const records::Run &r, size_t lines) {
        ASSERT_EQ(r.result_lines.size(), lines);
        for (const records::ResultLine &l : r.result_lines)
            EXPECT_EQ(verdict_of(l.text), l.verdict == "pass" ? ": OK  " : ": FAIL") << l.text;
        const std::vector<int> day = day_file_readings(result_file());
        ASSERT_EQ(day.size(), 8u) << result_file();
        for (int b = 0; b < 8; ++b) {
            const records::Measurement *m = last_of(r, BLOCK_READING[b]);
            ASSERT_NE(m, nullptr) << BLOCK_READING[b];
            EXPECT_EQ(m->value, day[b]) << "byte " << b;
            EXPECT_EQ(m->attempt, r.attempts);
        }
        EXPECT_EQ(r.result_file, "written");
    }
};

// The names of the steps of one attempt, in order, with their verdicts ("OFF reading:fail").
std::vector<std::string> steps_of(const records::Run &r, int attempt) {
    std::vector<std::string> out;
    for (const records::Step &s : r.steps)
        if (s.attempt == attempt) out.push_back(s.name + ":" + s.verdict);
    return out;
}

// Every step started no earlier than the one before it ended, and took its own time.
void expect_own_times(const records::Run &r) {
    std::string ended;
    for (const records::Step &s : r.steps) {
        ASSERT_FALSE(s.started_utc.empty()) << s.name;
        ASSERT_TRUE(s.duration_s.has_value()) << s.name;
        EXPECT_GE(*s.duration_s, 0) << s.name;
        EXPECT_GE(s.started_utc, ended) << s.name;
        EXPECT_GE(s.at_utc, s.started_utc) << s.name;
        ended = s.at_utc;
    }
}

} // namespace

TEST_F(RecordedBoardTest, APassingBoardTestIsOneRecordOfItsStepsItsWindowAndItsDayFile) {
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
    // the pauses of the sequence on the station's clock up to the verdict; the window's elapsed
    // time goes on through the day file and the supply's 1000 ms back to 3.20 V
    const int secs = (int)r.duration_s;
    EXPECT_GE(secs, 20);
    int shown = -1;
    for (int s = secs; s <= secs + 3; ++s) {
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "Elapsed Time ...... %02d:%02d", s / 60, s % 60);
        if (drawn(elapsed)) shown = s;
    }
    EXPECT_GE(shown, secs) << "the window's elapsed time, up to 3 s after the verdict";
    expect_matches_window_and_day_file(r, 16);
    EXPECT_EQ(r.result_lines[0].text, "Full reset command... [2767]");
    // every row of the table once, the contrast row skipped (this station writes no contrast),
    // then the two final uploads of the closing
    ASSERT_EQ(r.steps.size(), std::size(BOARD_STEPS) + std::size(BOARD_CLOSING_STEPS));
    for (size_t i = 0; i < r.steps.size(); ++i) {
        EXPECT_EQ(r.steps[i].name, i < std::size(BOARD_STEPS)
                                       ? BOARD_STEPS[i].name
                                       : BOARD_CLOSING_STEPS[i - std::size(BOARD_STEPS)].name);
        EXPECT_EQ(r.steps[i].verdict, i == 3 ? "skipped" : "pass") << r.steps[i].name;
        EXPECT_EQ(r.steps[i].failure, "");
        EXPECT_EQ(r.steps[i].attempt, 1);
    }
    expect_own_times(r);
    // the WAP reset step: the request, then its box's 2000 ms pause is not the step's own
    EXPECT_EQ(r.steps[2].name, "WAP reset");
    EXPECT_LT(*r.steps[2].duration_s, 1.0);
    EXPECT_EQ(r.measurements.size(), 3u);
    for (const auto &m : r.measurements) {
        EXPECT_EQ(m.unit, "ADC");
        EXPECT_EQ(m.verdict, "pass");
    }
}

TEST_F(RecordedBoardTest, AnOffReadingOf151InAttemptOneIsThatAttemptsFailingStep) {
    Journal j;
    options_.adc_sequence = {151, 200, 60, 160, 200, 60};
    type({plat::KEY_ENTER});
    BOARDTEST();
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    const records::Run &r = runs[0];
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_EQ(r.attempts, 2);
    const std::vector<std::string> first = steps_of(r, 1), second = steps_of(r, 2);
    const std::vector<std::string> expected_first = {"presence:pass",
                                                     "EEPROM full reset:pass",
                                                     "WAP reset:pass",
                                                     "LCD contrast:skipped",
                                                     "hardware-version write:pass",
                                                     "hardware-version read:pass",
                                                     "default calibration upload:pass",
                                                     "clock write:pass",
                                                     "clock read:pass",
                                                     "clock comparison:pass",
                                                     "analog initialisation:pass",
                                                     "OFF reading:fail",
                                                     "TALK reading:pass",
                                                     "FULL reading:pass"};
    // the reading and its window's check are one step, whose verdict is the window's
    EXPECT_EQ(first, expected_first);
    ASSERT_EQ(second.size(), std::size(BOARD_STEPS) + std::size(BOARD_CLOSING_STEPS))
        << "the closing's rows in the last attempt";
    for (const std::string &s : second) EXPECT_EQ(s.find(":fail"), std::string::npos) << s;
    EXPECT_EQ(r.steps[first.size() - 3].failure, "FAIL.. OFF Battery SPEC out...");
    EXPECT_EQ(count_drawn("FAIL.. OFF Battery SPEC out..."), 1);
    expect_own_times(r);
    // each step of the attempts that ran has a time of its own (the closing's first upload
    // starts the moment the simulated handset has stored the block)
    std::set<std::string> starts;
    const size_t closing = std::size(BOARD_CLOSING_STEPS);
    for (size_t i = 0; i + closing < r.steps.size(); ++i)
        if (r.steps[i].verdict != "skipped") starts.insert(r.steps[i].started_utc);
    EXPECT_EQ(starts.size(), r.steps.size() - closing - 2);
    // the window and the day file show the second attempt
    expect_matches_window_and_day_file(r, 16);
    const records::Measurement &off1 = r.measurements.at(0);
    EXPECT_EQ(off1.value, 151);
    EXPECT_EQ(off1.attempt, 1);
    EXPECT_EQ(off1.verdict, "fail");
    // the report's Pareto: the OFF reading once, as a first-attempt failure, and nothing else
    records::ReportData d;
    std::string err;
    ASSERT_TRUE(records::make_report_data(*j.store, {}, d, err)) << err;
    ASSERT_EQ(d.pareto.size(), 1u);
    EXPECT_EQ(d.pareto[0].step, "OFF reading");
    EXPECT_EQ(d.pareto[0].first, 1);
    EXPECT_EQ(d.pareto[0].final, 0);
}

// A board test lost in its closing - both final uploads unanswered after a passing attempt - has
// its failing step like any other: the uploads in the last attempt, the first of them the
// run's failing step in the report's Pareto.
TEST_F(RecordedBoardTest, ARunLostInItsFinalUploadHasThatUploadAsItsFailingStep) {
    Journal j;
    const auto answer = serial_.responder;
    int uploads = 0;
    serial_.responder = [&](plat::MemorySerial &port, const std::vector<uint8_t> &b) {
        if (b.size() > 2 && b[2] == 0x02 && ++uploads >= 2) return; // the attempt's one passes
        answer(port, b);
    };
    type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
    BOARDTEST();
    serial_.responder = answer;
    ASSERT_EQ(uploads, 3);
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    const records::Run &r = runs[0];
    EXPECT_EQ(r.verdict, "fail");
    EXPECT_EQ(r.attempts, 1);
    const std::vector<std::string> steps = steps_of(r, 1);
    ASSERT_EQ(steps.size(), std::size(BOARD_STEPS) + 2);
    EXPECT_EQ(steps[steps.size() - 3], "store battery block:pass");
    EXPECT_EQ(steps[steps.size() - 2], "final calibration upload:fail");
    EXPECT_EQ(steps.back(), "second final calibration upload:fail");
    EXPECT_EQ(r.steps.back().failure, "FAIL..  Cal data upload");
    EXPECT_EQ(count_drawn(" FAIL..  Cal data upload "), 2);
    expect_own_times(r);
    records::ReportData d;
    std::string err;
    ASSERT_TRUE(records::make_report_data(*j.store, {}, d, err)) << err;
    ASSERT_EQ(d.pareto.size(), 1u);
    EXPECT_EQ(d.pareto[0].step, "final calibration upload");
    EXPECT_EQ(d.pareto[0].first, 1);
    EXPECT_EQ(d.pareto[0].final, 1);
}

TEST_F(RecordedBoardTest, AFailingRunsFailingReadingsCarryTheirLimits) {
    struct Case {
        int off, talk, full;
        const char *reading, *step;
        double low, high;
    } cases[] = {
        {151, 200, 60, "Battery ADC OFF (3.3 V)", "OFF reading", 152, 210},
        {160, 243, 60, "Battery ADC TALK (3.5 V)", "TALK reading", 184, 242},
        {160, 200, 39, "Battery ADC FULL (4.2 V)", "FULL reading", 40, 98},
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
        for (int a : {1, 2}) {
            std::vector<std::string> steps = steps_of(r, a);
            ASSERT_FALSE(steps.empty());
            if (a == 2) { // the final uploads close the run, in its last attempt
                const std::vector<std::string> closing = {"final calibration upload:pass",
                                                          "second final calibration upload:pass"};
                ASSERT_GE(steps.size(), closing.size());
                EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()), closing);
                steps.resize(steps.size() - 2);
            }
            // the reading's one step has its window's verdict, the attempt's only failure
            EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string(c.step) + ":fail"), 1)
                << "attempt " << a;
            EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string(c.step) + ":pass"), 0)
                << "attempt " << a;
            EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                                    [](const std::string &s) {
                                        return s.find(":fail") != std::string::npos;
                                    }),
                      1);
        }
        int failing = 0;
        for (const auto &m : r.measurements) {
            if (m.verdict != "fail") continue;
            ++failing;
            EXPECT_EQ(m.name, c.reading);
            EXPECT_EQ(m.low, c.low);
            EXPECT_EQ(m.high, c.high);
            EXPECT_TRUE(*m.value < *m.low || *m.value > *m.high);
        }
        EXPECT_EQ(failing, 2) << "one out of its window in each attempt";
        std::remove(RADBATWORKFILE.c_str());
    }
}

TEST_F(RecordedBoardTest, ARunThatEndsAtOnceIsAFailedRecordEndingInItsFailingStep) {
    Journal j;
    silence(0x51);
    type({plat::KEY_ENTER}); // the failure box waits
    BOARDTEST();
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "fail");
    EXPECT_EQ(steps_of(runs[0], 1),
              (std::vector<std::string>{"presence:pass", "EEPROM full reset:fail"}));
    EXPECT_EQ(runs[0].steps[1].failure, "FAIL..  E2prom Full reset to handset");
    EXPECT_TRUE(runs[0].result_lines.empty());
    EXPECT_EQ(runs[0].result_file, "");
}

namespace {

// The operator at a box that waits: before each key, records.db as a kill at that moment would
// leave it (what it holds committed), then a long wait on the station's clock.
struct SlowOperator final : plat::KeySource {
    static constexpr int64_t WAIT_MS = 40000;
    plat::VirtualClock &clock;
    std::function<std::vector<records::Run>()> committed;
    std::deque<int> keys;
    std::vector<std::vector<records::Run>> at_each_key; // what records.db held as each waited
    SlowOperator(plat::VirtualClock &c, std::function<std::vector<records::Run>()> f)
        : clock(c), committed(std::move(f)) {}
    void pump(bool buffer_empty) override {
        if (!buffer_empty || keys.empty()) return;
        at_each_key.push_back(committed());
        clock.advance(WAIT_MS);
        plat::key_buffer().push(keys.front());
        keys.pop_front();
    }
    bool exhausted() const override { return keys.empty(); }
};

} // namespace

// A board test that ends at once is committed with its verdict and its failing step before its
// box waits for the operator: a kill while the box waits leaves the run failed, and the failing
// step's time ends when its outcome is known, not when the operator's key comes.
TEST_F(RecordedBoardTest, ARunThatEndsAtOnceIsCommittedBeforeItsBoxWaits) {
    struct Case {
        int silent;                // the command the handset leaves unanswered
        const char *box, *failure; // the box as drawn, its text as the record keeps it
        std::vector<std::string> steps;
    } cases[] = {
        {0x51,
         " FAIL..  E2prom Full reset to handset ",
         "FAIL..  E2prom Full reset to handset",
         {"presence:pass", "EEPROM full reset:fail"}},
        {0x24,
         " FAIL..  Read Hard ver... ",
         "FAIL..  Read Hard ver...",
         {"presence:pass", "EEPROM full reset:pass", "WAP reset:pass", "LCD contrast:skipped",
          "hardware-version write:pass", "hardware-version read:fail"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        std::remove("records.db");
        options_.faults.clear();
        silence(c.silent);
        Journal j;
        SlowOperator op(clock_, [&] { return j.runs(); });
        op.keys = {plat::KEY_ENTER};
        plat::install_key_source(&op);
        clear_texts();
        BOARDTEST();
        plat::install_key_source(&keys_);
        ASSERT_TRUE(drawn(c.box));
        ASSERT_EQ(op.at_each_key.size(), 1u) << "the failure box waited once";
        for (const auto &held : {op.at_each_key[0], j.runs()}) {
            ASSERT_EQ(held.size(), 1u);
            const records::Run &r = held[0];
            EXPECT_EQ(r.verdict, "fail");
            EXPECT_FALSE(r.ended.utc.empty());
            EXPECT_EQ(steps_of(r, 1), c.steps);
            const records::Step &failing = r.steps.back();
            EXPECT_EQ(failing.failure, c.failure);
            ASSERT_TRUE(failing.duration_s.has_value());
            EXPECT_LT(*failing.duration_s * 1000, SlowOperator::WAIT_MS) << "the operator's wait";
            EXPECT_LT(r.duration_s * 1000, SlowOperator::WAIT_MS) << "the operator's wait";
        }
    }
}

// The operator's steps of a board test that goes on after a box: records.db holds the steps
// done so far while each box waits (a kill there keeps them, the run aborted), with the wait
// itself open; the waits end up in the record, 40 s each, and in no step's time - also where
// the box waits inside a step's own work (def.cal missing: the upload's box comes before the
// upload knows its outcome).
TEST_F(RecordedBoardTest, EveryBoxThatWaitsLeavesTheStepsDoneSoFarAndIsNoStepsTime) {
    struct Case {
        const char *what;
        int silent;            // the command the handset leaves unanswered in attempt 1 (0: none)
        bool without_def_cal;  // def.cal taken away
        const char *box;       // the first box that waits, as the record keeps its text
        std::string last_step; // the last step records.db holds while it waits
        size_t waits;          // the waits of the run (the result window's is after its end)
    } cases[] = {
        {"def.cal missing", 0, true, "ERROR : Could not open def.cal --",
         "hardware-version read:pass", 4},
        {"the clock write unanswered", 0x28, false, "FAIL.. Write RTC setting to handset",
         "clock write:fail", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("records.db");
        options_.faults.clear();
        if (c.silent) silence(c.silent, 1);
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", "def.cal",
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.without_def_cal) std::remove("def.cal");
        Journal j;
        SlowOperator op(clock_, [&] { return j.runs(); });
        op.keys.assign(8, plat::KEY_ENTER);
        plat::install_key_source(&op);
        BOARDTEST();
        plat::install_key_source(&keys_);
        ASSERT_FALSE(op.at_each_key.empty());
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        const records::Run &r = runs[0];
        ASSERT_EQ(r.waits.size(), c.waits);
        for (const records::OperatorWait &w : r.waits) {
            ASSERT_TRUE(w.duration_s.has_value());
            EXPECT_DOUBLE_EQ(*w.duration_s * 1000, SlowOperator::WAIT_MS) << w.box;
            EXPECT_FALSE(w.ended_utc.empty());
            EXPECT_GE(w.ended_utc, w.started_utc);
        }
        EXPECT_EQ(r.waits[0].box, c.box);
        for (const records::Step &s : r.steps) {
            ASSERT_TRUE(s.duration_s.has_value()) << s.name;
            EXPECT_LT(*s.duration_s * 1000, SlowOperator::WAIT_MS) << s.name << ": a wait in it";
        }
        expect_own_times(r);
        // while the first box waited: the run as it stood, its wait open
        const auto &held = op.at_each_key[0];
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].verdict, "running");
        ASSERT_FALSE(held[0].steps.empty());
        EXPECT_EQ(held[0].steps.back().name + ":" + held[0].steps.back().verdict, c.last_step);
        ASSERT_EQ(held[0].waits.size(), 1u);
        EXPECT_EQ(held[0].waits[0].box, c.box);
        EXPECT_TRUE(held[0].waits[0].ended_utc.empty()) << "still waiting";
        for (size_t i = 0; i < held[0].steps.size(); ++i)
            EXPECT_EQ(held[0].steps[i].name, r.steps[i].name) << "the steps of the run, so far";
    }
}

namespace {

// The fixture's virtual clock, with def.cal taken away in the first pause after the handset has
// had `uploads` uploads: the closing's uploads find it missing.
struct FileTakingClock final : plat::Clock {
    plat::VirtualClock &base;
    std::function<long()> uploads_so_far;
    long uploads;
    FileTakingClock(plat::VirtualClock &b, std::function<long()> f, long n)
        : base(b), uploads_so_far(std::move(f)), uploads(n) {}
    int64_t now_ms() override { return base.now_ms(); }
    int64_t calendar_ms() override { return base.calendar_ms(); }
    void sleep_ms(int64_t ms) override {
        if (uploads_so_far() >= uploads) std::remove("def.cal");
        base.sleep_ms(ms);
    }
    bool is_virtual() const override { return true; }
};

} // namespace

// The closing uploads' box (def.cal missing) waits after the run's verdict is known: records.db
// holds the run ended with that verdict and the steps done so far while it waits, so a kill
// there leaves the run judged, not running; the run then ends as before, the waits in no step.
TEST_F(RecordedBoardTest, TheClosingUploadsBoxWaitsWithTheRunCommittedWithItsVerdict) {
    const char *const BOX = "ERROR : Could not open def.cal --";
    struct Case {
        const char *what;
        long uploads;        // def.cal taken away once the handset had these uploads (0: at once)
        const char *verdict; // the run's
        size_t first;        // the first of the closing's waits (the ones before are the attempts')
        std::vector<std::string> last_steps; // the last step records.db holds at each of them
    } cases[] = {
        {"def.cal missing from the start",
         0,
         "fail",
         2,
         {"default calibration upload:fail", "final calibration upload:fail"}},
        {"def.cal taken away after the attempt's upload",
         1,
         "pass",
         0,
         {"store battery block:pass", "final calibration upload:pass"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("records.db");
        options_.faults.clear();
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", "def.cal",
                                   std::filesystem::copy_options::overwrite_existing);
        Journal j;
        SlowOperator op(clock_, [&] { return j.runs(); });
        op.keys.assign(8, plat::KEY_ENTER);
        FileTakingClock taking(
            clock_, [&] { return count_sent(0x02); }, c.uploads);
        plat::install_clock(&taking);
        plat::install_key_source(&op);
        clear_texts();
        BOARDTEST();
        plat::install_key_source(&keys_);
        plat::install_clock(&clock_);
        ASSERT_TRUE(drawn("B'd Test Result"));
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        const records::Run &r = runs[0];
        EXPECT_EQ(r.verdict, c.verdict);
        ASSERT_EQ(r.waits.size(), c.first + 2) << "the closing's two boxes waited";
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE("the closing's box " + std::to_string(k + 1));
            EXPECT_EQ(r.waits[c.first + k].box, BOX);
            ASSERT_GT(op.at_each_key.size(), c.first + k);
            const auto &held = op.at_each_key[c.first + k];
            ASSERT_EQ(held.size(), 1u);
            const records::Run &h = held[0];
            EXPECT_EQ(h.verdict, c.verdict) << "committed before the box waited";
            EXPECT_FALSE(h.ended.utc.empty());
            ASSERT_FALSE(h.steps.empty());
            EXPECT_EQ(h.steps.back().name + ":" + h.steps.back().verdict, c.last_steps[k]);
            ASSERT_EQ(h.waits.size(), c.first + k + 1);
            EXPECT_EQ(h.waits.back().box, BOX);
            EXPECT_TRUE(h.waits.back().ended_utc.empty()) << "still waiting";
            for (size_t i = 0; i < h.steps.size(); ++i)
                EXPECT_EQ(h.steps[i].name, r.steps[i].name) << "the steps of the run, so far";
        }
        for (const records::OperatorWait &w : r.waits) {
            ASSERT_TRUE(w.duration_s.has_value());
            EXPECT_DOUBLE_EQ(*w.duration_s * 1000, SlowOperator::WAIT_MS) << w.box;
        }
        for (const records::Step &s : r.steps) {
            ASSERT_TRUE(s.duration_s.has_value()) << s.name;
            EXPECT_LT(*s.duration_s * 1000, SlowOperator::WAIT_MS) << s.name << ": a wait in it";
        }
        expect_own_times(r);
        EXPECT_EQ(r.steps.back().name, "second final calibration upload");
        EXPECT_EQ(r.result_lines.size(), BOARD_RESULT_WINDOW.lines.size());
        EXPECT_EQ(r.result_file, "written");
    }
}

// The hardware version read back is kept by a run cut short after it: records.db holds it with
// the run's header while a later box waits.
TEST_F(RecordedBoardTest, TheHardwareVersionReadIsCommittedAsItIsRead) {
    Journal j;
    silence(0x28, 1); // the clock write of the first attempt: its box waits
    SlowOperator op(clock_, [&] { return j.runs(); });
    op.keys = {plat::KEY_ENTER, plat::KEY_ENTER}; // the clock write's box, the result window
    plat::install_key_source(&op);
    BOARDTEST();
    plat::install_key_source(&keys_);
    ASSERT_TRUE(drawn("FAIL.. Write RTC setting to handset "));
    ASSERT_EQ(op.at_each_key.size(), 2u);
    ASSERT_EQ(op.at_each_key[0].size(), 1u);
    const records::Run &running = op.at_each_key[0][0];
    EXPECT_EQ(running.verdict, "running");
    EXPECT_EQ(running.hw_version, "MVT1.100");
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "pass");
    EXPECT_EQ(runs[0].attempts, 2);
    EXPECT_EQ(runs[0].hw_version, "MVT1.100");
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
    ASSERT_EQ(runs[0].steps.size(), std::size(BATTERY_ONLY_STEPS));
    for (size_t i = 0; i < runs[0].steps.size(); ++i) {
        EXPECT_EQ(runs[0].steps[i].name, BATTERY_ONLY_STEPS[i].name);
        EXPECT_EQ(runs[0].steps[i].verdict, "pass");
    }
    expect_own_times(runs[0]);
    ASSERT_EQ(runs[0].result_lines.size(), 10u);
    for (const auto &l : runs[0].result_lines) EXPECT_EQ(verdict_of(l.text), ": OK  ") << l.text;
    EXPECT_EQ(runs[0].result_file, "written");
    EXPECT_EQ(runs[1].procedure, "manual battery cal");
    EXPECT_EQ(runs[1].verdict, "pass");
    EXPECT_EQ(runs[1].hw_version, "");
    const std::vector<std::string> manual = {"presence:pass",
                                             "analog initialisation:pass",
                                             "OFF reading at 3.3 V:pass",
                                             "TALK reading at 3.5 V:pass",
                                             "FULL reading at 4.2 V:pass",
                                             "OFF window:pass",
                                             "TALK window:pass",
                                             "FULL window:pass",
                                             "store battery block:pass"};
    EXPECT_EQ(steps_of(runs[1], 1), manual);
    expect_own_times(runs[1]);
    EXPECT_EQ(runs[1].measurements.size(), 3u);
    EXPECT_EQ(runs[1].result_file, "written");
    EXPECT_EQ(runs[2].verdict, "fail");
    ASSERT_FALSE(runs[2].steps.empty());
    EXPECT_EQ(runs[2].steps.back().name, "OFF window");
    EXPECT_EQ(runs[2].steps.back().verdict, "fail");
    EXPECT_EQ(runs[2].steps.back().failure, "FAIL.. OFF Battery SPEC out...");
    EXPECT_EQ(runs[2].steps.size(), 6u) << "nothing after the step that failed";
    EXPECT_EQ(runs[2].result_file, "");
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
    EXPECT_NEAR(*first.measurements[0].value, 0.0020, 1e-6);
    EXPECT_FALSE(first.measurements[0].low.has_value()) << "the baseline has no window";
    EXPECT_FALSE(first.measurements[0].high.has_value());
    for (size_t i = 1; i < 11; ++i) {
        const auto &m = first.measurements[i];
        EXPECT_EQ(m.name, "sleep current");
        EXPECT_EQ(m.unit, "A");
        EXPECT_EQ(m.low, 0.0057);
        EXPECT_EQ(m.high, 0.0135);
        EXPECT_NEAR(*m.value, 0.0120, 1e-6); // 0.0090 - 0.0020 + 0.005
        EXPECT_TRUE(m.single);
        EXPECT_EQ(m.verdict, "pass");
    }
    EXPECT_EQ(steps_of(first, 1),
              (std::vector<std::string>{"baseline:pass", "sleep wait:pass",
                                        "current measurement:pass", "current limits:pass"}));
    expect_own_times(first);
    EXPECT_NEAR(*first.steps[1].duration_s, 35.0, 0.001); // 35 blinks of a second
    EXPECT_EQ(first.result_lines.size(), 11u); // ten result lines and the setting current
    EXPECT_EQ(first.result_lines[0].text, "Sleep current   [0.0120]");
    EXPECT_EQ(first.result_file, "written");
    EXPECT_EQ(runs[1].measurements.size(), 10u); // no baseline taken again
    EXPECT_EQ(runs[1].verdict, "pass");
    EXPECT_EQ(runs[1].measurements[0].verdict, "pass");
    EXPECT_GT(*runs[1].measurements[0].value, 0.03);
    EXPECT_EQ(steps_of(runs[1], 1).front(), "sleep wait:pass") << "no baseline taken again";
}

// The operator inserts the handset at "insert set": while that box waits records.db holds the
// baseline step, and the 40 s the operator took are a wait of the run, not the sleep wait's.
TEST_F(RecordedSleepTest, TheInsertSetBoxLeavesTheBaselineAndIsNoStepsTime) {
    Journal j;
    sim::SimSupply &s = sim::sim_supply();
    s.load_amps = 0.0090;
    s.baseline_amps = 0.0020;
    s.baseline_readings = sim::SIM_BASELINE_READINGS;
    SlowOperator op(clock_, [&] { return j.runs(); });
    op.keys = {plat::KEY_ENTER, plat::KEY_ENTER}; // "insert set", the result window
    plat::install_key_source(&op);
    CURR_SLEEP();
    plat::install_key_source(&keys_);
    ASSERT_EQ(op.at_each_key.size(), 2u);
    ASSERT_EQ(op.at_each_key[0].size(), 1u);
    const records::Run &held = op.at_each_key[0][0];
    EXPECT_EQ(held.verdict, "running");
    EXPECT_EQ(steps_of(held, 1), std::vector<std::string>{"baseline:pass"});
    ASSERT_EQ(held.waits.size(), 1u);
    EXPECT_EQ(held.waits[0].box, "insert set");
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    const records::Run &r = runs[0];
    EXPECT_EQ(r.verdict, "pass");
    ASSERT_EQ(r.waits.size(), 1u);
    EXPECT_EQ(r.waits[0].box, "insert set");
    ASSERT_TRUE(r.waits[0].duration_s.has_value());
    EXPECT_DOUBLE_EQ(*r.waits[0].duration_s * 1000, SlowOperator::WAIT_MS);
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_NEAR(*r.steps[1].duration_s, 35.0, 0.001) << "the sleep wait is its 35 blinks";
    for (const records::Step &st : r.steps)
        EXPECT_LT(*st.duration_s * 1000, SlowOperator::WAIT_MS) << st.name;
}

// A reply that gives no reading is no current: FAIL with "nan" in the value's place on the
// screen and in S_cur.dat, and in the records no value but the reply as it came. A reply that
// starts with a number is that number; a value is kept as the float the test judged.
TEST_F(RecordedSleepTest, AReplyThatIsNoNumberIsAFailedReadingWithNoValue) {
    struct Case {
        const char *reply;
        const char *shown; // in the brackets
        bool ok;
        const char *stored; // the value's shortest text; "" for none
    } cases[] = {
        {"nan", "nan", false, ""},
        {"inf", "nan", false, ""},
        {"abc", "nan", false, ""},
        {"", "nan", false, ""},
        {"-1e400", "nan", false, ""},
        {"0.5A", "0.5050", true, "0.505"},
        {"0.0064", "0.0114", true, "0.0114"},
    };
    START_FLAG = 0; // the baseline (0 A) was taken by an earlier test
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("reply '") + c.reply + "'");
        std::remove("records.db");
        std::remove(SLEEP_LOG);
        Journal j;
        sim::sim_supply().current_text = c.reply;
        clear_texts();
        type({plat::KEY_ENTER});
        CURR_SLEEP();
        sim::sim_supply().current_text.reset();
        const std::string line = std::string("Sleep current   [") + c.shown + "]";
        int shown = 0;
        for (size_t i = 0; i + 1 < texts().size(); ++i)
            if (texts()[i].text == line + " ") {
                ++shown;
                EXPECT_EQ(texts()[i + 1].text, c.ok ? ": OK  " : ": FAIL");
            }
        EXPECT_EQ(shown, 10);
        const std::string log = TempCwd::read(SLEEP_LOG);
        const std::string logged =
            std::string(" Sleep current : ") + c.shown + "  [" + (c.ok ? "OK" : "FAIL") + "]\r\n";
        size_t n = 0;
        for (size_t p = 0; (p = log.find(logged, p)) != std::string::npos; ++p) ++n;
        EXPECT_EQ(n, 10u) << log;
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].verdict, c.ok ? "pass" : "fail");
        ASSERT_EQ(runs[0].measurements.size(), 10u);
        for (const records::Measurement &m : runs[0].measurements) {
            EXPECT_EQ(m.verdict, c.ok ? "pass" : "fail");
            EXPECT_TRUE(m.single);
            EXPECT_EQ(records::value_text(m, m.value), c.stored);
            if (*c.stored) {
                EXPECT_EQ(m.reply, "");
                EXPECT_EQ(*m.value, (double)sleep_adjusted(std::stof(c.reply), 0.0f))
                    << "the float the test judged";
            } else {
                EXPECT_FALSE(m.value.has_value());
                EXPECT_EQ(m.reply, c.reply);
            }
        }
        ASSERT_EQ(runs[0].result_lines.size(), 10u);
        EXPECT_EQ(runs[0].result_lines[0].text, line);
        // in records.db a reading with no value keeps its reply, "" for an empty answer, and a
        // number keeps none: an empty answer is told from a number
        auto rows = j.store->query("SELECT count(*) FROM measurements WHERE (value IS NULL) = "
                                   "(reply IS NULL)",
                                   {});
        ASSERT_TRUE(rows->next());
        EXPECT_EQ(rows->integer(0), 0);
    }
}

// A baseline reply that is no reading leaves no baseline: that test's readings are nan, FAIL,
// and the next test measures the baseline again instead of reading nan for the rest of the run.
TEST_F(RecordedSleepTest, ABaselineThatIsNoReadingIsMeasuredAgainByTheNextTest) {
    Journal j;
    sim::sim_supply().current_text = "OVLD";
    type({plat::KEY_ENTER, plat::KEY_ENTER});
    CURR_SLEEP();
    sim::sim_supply().current_text.reset();
    EXPECT_EQ(START_FLAG, 1);
    EXPECT_TRUE(shown("Setting current   [nan] : OK  ") || drawn("Setting current   [nan] "));
    sim::SimSupply &s = sim::sim_supply();
    s.load_amps = 0.0090;
    s.baseline_amps = 0.0020;
    s.baseline_readings = sim::SIM_BASELINE_READINGS;
    type({plat::KEY_ENTER, plat::KEY_ENTER}); // "insert set " again, then the window
    CURR_SLEEP();
    EXPECT_EQ(START_FLAG, 0);
    auto runs = j.runs();
    ASSERT_EQ(runs.size(), 2u);
    std::sort(runs.begin(), runs.end(),
              [](const auto &a, const auto &b) { return a.started.utc < b.started.utc; });
    EXPECT_EQ(runs[0].verdict, "fail");
    EXPECT_FALSE(runs[0].measurements[0].value.has_value());
    EXPECT_EQ(runs[0].measurements[0].reply, "OVLD");
    EXPECT_EQ(runs[0].steps[0].name + ":" + runs[0].steps[0].verdict, "baseline:fail");
    EXPECT_EQ(runs[1].verdict, "pass");
    EXPECT_EQ(runs[1].measurements[0].name, "sleep current baseline");
    EXPECT_NEAR(*runs[1].measurements[1].value, 0.0120, 1e-6);
}

// A day file that cannot be written leaves the run ended with its verdict, and the box's text
// that said why as what became of its record.
TEST_F(RecordedBoardTest, ADayFileThatCannotBeWrittenIsNamedInTheRecord) {
    Journal j;
    std::filesystem::create_directory(RADBATWORKFILE); // not a file the record can go to
    type({plat::KEY_ENTER, plat::KEY_ENTER});          // the failure box, the result window
    BOARDTEST();
    const auto runs = j.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "pass");
    EXPECT_EQ(runs[0].result_file.rfind("Cannot open result file ", 0), 0u) << runs[0].result_file;
    EXPECT_NE(runs[0].result_file.find("Is a directory"), std::string::npos) << runs[0].result_file;
    EXPECT_TRUE(drawn(" " + runs[0].result_file + " ")) << "as the box showed it";
}

namespace {
// A limit set installed for one test, the built-in one back after it.
struct InstalledLimits {
    explicit InstalledLimits(const char *toml) {
        records::LimitSet set;
        std::string err;
        EXPECT_TRUE(records::parse_limits(toml, "limits.toml", set, err)) << err;
        records::install_limits(set);
    }
    ~InstalledLimits() { records::install_limits(records::builtin_limits()); }
};
} // namespace

// The windows of the set the station runs judge the readings, on the screen and in the records
// alike, and a pass within a guard band is marked marginal; the run names its set.
TEST_F(RecordedBoardTest, TheInstalledLimitSetJudgesTheReadingsAndMarksTheMarginalPasses) {
    struct Case {
        const char *toml;
        const char *verdict;
        const char *marginal;   // the reading marked marginal, or none
        const char *window_box; // the failure box of a window, or none
        double talk_high;
    } cases[] = {
        {"", "pass", nullptr, nullptr, 242},
        {"[TALK]\nlow = 184\nhigh = 199\n", "fail", nullptr, "FAIL.. TALK 570mAh SPEC out...", 199},
        {"[OFF]\nlow = 152\nhigh = 210\nguard = 10\n", "pass", "Battery ADC OFF (3.3 V)", nullptr,
         242},
        {"[TALK]\nlow = 184\nhigh = 200\nguard = 1\n", "pass", "Battery ADC TALK (3.5 V)", nullptr,
         200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toml);
        std::remove("records.db");
        InstalledLimits limits(c.toml);
        Journal j;
        readings(160, 200, 60);
        clear_texts();
        type({plat::KEY_ENTER});
        BOARDTEST();
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        const records::Run &r = runs[0];
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.limit_set.id, records::limits_id());
        EXPECT_EQ(shown(c.window_box ? c.window_box : "FAIL.. TALK 570mAh SPEC out..."),
                  c.window_box != nullptr);
        for (const records::Measurement &m : r.measurements) {
            EXPECT_EQ(m.marginal, c.marginal && m.name == c.marginal) << m.name;
            if (m.name == "Battery ADC TALK (3.5 V)") {
                EXPECT_EQ(m.high, c.talk_high);
            }
        }
        std::remove(RADBATWORKFILE.c_str());
    }
}

TEST_F(RecordedSleepTest, TheInstalledLimitSetJudgesTheSleepCurrentAndMarksTheMarginalPasses) {
    struct Case {
        const char *toml;
        bool ok, marginal;
        const char *mark; // as drawn after the reading
    } cases[] = {
        {"", true, false, ": OK  "},
        {"[\"sleep current\"]\nlow = 0.0057\nhigh = 0.0135\nguard = 0.002\n", true, true, ": OK  "},
        {"[\"sleep current\"]\nlow = 0.0057\nhigh = 0.0110\n", false, false, ": FAIL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toml);
        SetUp();
        std::remove("records.db");
        std::remove(SLEEP_LOG);
        InstalledLimits limits(c.toml);
        Journal j;
        sim::SimSupply &s = sim::sim_supply();
        s.load_amps = 0.0090; // 0.0120 once adjusted: 0.0015 below the window's high bound
        s.baseline_amps = 0.0020;
        s.baseline_readings = sim::SIM_BASELINE_READINGS;
        clear_texts();
        type({plat::KEY_ENTER, plat::KEY_ENTER});
        CURR_SLEEP();
        const auto runs = j.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].verdict, c.ok ? "pass" : "fail");
        ASSERT_EQ(runs[0].measurements.size(), 11u);
        for (size_t i = 1; i < 11; ++i) {
            EXPECT_EQ(runs[0].measurements[i].verdict, c.ok ? "pass" : "fail");
            EXPECT_EQ(runs[0].measurements[i].marginal, c.marginal);
            EXPECT_EQ(runs[0].measurements[i].high, records::limit("sleep current").high);
        }
        EXPECT_TRUE(shown(c.mark));
    }
}
