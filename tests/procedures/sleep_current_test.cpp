// The sleep-current test on the simulated supply and the virtual clock: baseline, the blinking
// wait, the adjusted readings and their verdicts, the window, and the log.
#include "instruments/psupply.h"
#include "platform/keys.h"
#include "procedures/sleep_current.h"
#include "settings_fixture.h"
#include "station/equipment.h"
#include "support/temp_cwd.h"
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

using namespace plat;

namespace {

using Lines = std::vector<std::string>;

// The window of a 640 x 480 screen.
constexpr int LEFT = 175, TOP = 111, RIGHT = 543, BOTTOM = 447;

class SleepCurrentTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        START_FLAG = 1;
        STARTC = 0.0f;
        std::fill(std::begin(MCURR), std::end(MCURR), 0.0f);
        sim::sim_supply().noise_amps = 0;
    }
    // The bench draws `baseline` before the handset is inserted, the sleeping handset `amps`.
    void supply_reads(double amps, double baseline) {
        sim::SimSupply &s = sim::sim_supply();
        s.load_amps = amps;
        s.baseline_amps = baseline;
        s.baseline_readings = sim::SIM_BASELINE_READINGS;
    }
    // One test, answering each box that waits with Enter.
    void run_test() {
        const bool first = START_FLAG != 0;
        if (first) type({KEY_ENTER}); // "insert set "
        type({KEY_ENTER});            // "Hit the any key ! "
        CURR_SLEEP();
        EXPECT_TRUE(keys_.keys.empty());
    }
    Lines log_lines() const {
        std::istringstream in(TempCwd::read(SLEEP_LOG));
        Lines out;
        std::string line;
        while (std::getline(in, line, '\n')) out.push_back(line);
        return out;
    }
    // The result lines as drawn: text and verdict mark.
    std::vector<std::pair<std::string, std::string>> result_lines() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i + 1 < texts().size(); ++i) {
            const DrawnText &t = texts()[i];
            if (t.x == LEFT + 24 && t.y >= TOP + 32 && t.y < TOP + 32 + 160 &&
                t.text.rfind("Sleep current", 0) == 0)
                out.emplace_back(t.text, texts()[i + 1].text);
        }
        return out;
    }

    TempCwd cwd_;
};

struct ReadingCase {
    const char *reading, *baseline; // what the supply reads, as its reply text gives them
    const char *shown;              // the adjusted value
    bool ok;
};

const ReadingCase READINGS[] = {
    {"0.0100", "0.0020", "0.0130", true},  {"0.0090", "0.0000", "0.0140", false},
    {"0.0400", "0.0000", "0.0450", true},  {"0.0085", "0.0000", "0.0135", false}, // upper limit
    {"0.0300", "0.0050", "0.0300", false},                                        // peak limit
    {"0.0260", "0.0000", "0.0310", true},  {"0.0006", "0.0000", "0.0056", false},
    {"0.0010", "0.0000", "0.0060", true},  {"0.0000", "0.0100", "-0.0050", false},
};

TEST_F(SleepCurrentTest, ReadingsAreAdjustedByTheBaselineAndJudged) {
    for (const ReadingCase &c : READINGS) {
        SetUp();
        clear_texts();
        supply_reads(std::stod(c.reading), std::stod(c.baseline));
        run_test();
        const std::string text = std::string("Sleep current   [") + c.shown + "]";
        const auto lines = result_lines();
        ASSERT_EQ(lines.size(), 10u) << c.reading;
        for (const auto &l : lines) {
            EXPECT_EQ(l.first, text + " ") << c.reading;
            EXPECT_EQ(l.second, c.ok ? ": OK  " : ": FAIL") << c.reading;
        }
        EXPECT_TRUE(shown(std::string("Setting current   [") + c.baseline + "]")) << c.reading;
        EXPECT_FLOAT_EQ(STARTC, std::stof(c.baseline));
        const Lines log = log_lines();
        ASSERT_EQ(log.size(), 13u) << c.reading;
        EXPECT_EQ(log[3], std::string(" Sleep current : ") + c.shown + "  [" +
                              (c.ok ? "OK" : "FAIL") + "]\r")
            << c.reading;
        std::remove(SLEEP_LOG);
    }
}

TEST_F(SleepCurrentTest, LimitsAreStrictAndComparedInDoublePrecision) {
    struct Case {
        float value;
        int ok;
    } const cases[] = {
        {0.0135f, 0},
        {0.03f, 0},
        {0.0134f, 1},
        {0.0301f, 1},
        {0.0056f, 0},
        {0.0058f, 1},
        {-0.001f, 0},
        {0.02f, 0},
        {1.5f, 1},
        {SLEEP_OVERLOAD, 0},
        {std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(sleep_verdict(c.value), c.ok) << c.value;
    // the single-precision value nearest 0.0135 lies above it, the one nearest 0.03 below it
    EXPECT_GT((double)0.0135f, 0.0135);
    EXPECT_LT((double)0.03f, 0.03);
}

TEST_F(SleepCurrentTest, FirstTestTakesTheBaselineAndWaitsThirtyFiveSeconds) {
    supply_reads(0.010, 0.002);
    run_test();
    // the baseline measurement, the box that waits for the handset, 35 blinks, the measurement
    std::vector<int64_t> expected;
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {100, 50});
    for (int i = 0; i < 35; ++i) expected.insert(expected.end(), {700, 300});
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {100, 50});
    EXPECT_EQ(clock_.delays, expected);
    EXPECT_EQ(
        std::count(sim::sim_supply().received.begin(), sim::sim_supply().received.end(), "IOUT?"),
        20);
    for (const char *box :
         {"Wait setting current meas", "insert set ", "Wait for Sleep mode..About 35sec"}) {
        const DrawnText *t = find_text(box);
        ASSERT_NE(t, nullptr) << box;
        EXPECT_EQ(t->fg, 15);
        EXPECT_EQ(t->bg, 4);
    }
    int blinks = 0;
    for (const DrawnText &t : texts()) blinks += t.text == "Wait for Sleep mode..About 35sec";
    EXPECT_EQ(blinks, 35);
    const DrawnText *title = find_text("Sleep Current Test");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::vector<int>({title->x, title->y, title->fg, title->bg}),
              std::vector<int>({LEFT + 40, TOP + 7, 15, 4}));
    const DrawnText *setting = find_text("Setting current   [0.0020] ");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->x, LEFT + 24);
    EXPECT_EQ(setting->y, TOP + 240);
    const DrawnText *hit = find_text("Hit the any key ! ");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(std::vector<int>({hit->x, hit->y, hit->fg, hit->bg}),
              std::vector<int>({LEFT + 24, TOP + 288, 9, 8}));
    const auto lines = result_lines();
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const DrawnText *t = nullptr;
        for (const DrawnText &d : texts())
            if (d.y == TOP + 32 + 16 * (int)i && d.x == LEFT + 24) t = &d;
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->bg, 8);
    }
    for (float v : MCURR) EXPECT_FLOAT_EQ(v, 0.013f); // adjusted in place
    // the window is erased, the box cleared, the baseline kept for the run
    for (int x : {LEFT, 200, RIGHT})
        for (int y : {TOP, 239, BOTTOM}) EXPECT_EQ(px(x, y), 0) << x << "," << y;
    EXPECT_EQ(START_FLAG, 0);
    EXPECT_FLOAT_EQ(STARTC, 0.002f);
}

TEST_F(SleepCurrentTest, SecondTestReusesTheBaselineWithoutAskingForTheHandset) {
    supply_reads(0.010, 0.002);
    run_test();
    clear_texts();
    clock_.delays.clear();
    sim::sim_supply().received.clear();
    run_test();
    EXPECT_FALSE(drawn("insert set "));
    EXPECT_FALSE(drawn("Wait setting current meas"));
    for (const DrawnText &t : texts())
        EXPECT_EQ(t.text.find("Setting current"), std::string::npos) << t.text;
    EXPECT_EQ(sim::sim_supply().received.size(), 10u); // one measurement only
    EXPECT_EQ(clock_.delays.size(), 70u + 20u);
    for (const auto &l : result_lines()) EXPECT_EQ(l.first, "Sleep current   [0.0130] ");

    const Lines log = log_lines();
    ASSERT_EQ(log.size(), 26u); // 13 lines per test
    for (int rec = 0; rec < 2; ++rec) {
        const Lines r(log.begin() + 13 * rec, log.begin() + 13 * rec + 13);
        EXPECT_EQ(r[0], "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r");
        EXPECT_EQ(r[1].rfind(" Finish : ", 0), 0u);
        EXPECT_EQ(r[1].size(), 10u + 24u + 1u); // the 24-character date and time, CR
        for (int i = 2; i < 12; ++i) EXPECT_EQ(r[i], " Sleep current : 0.0130  [OK]\r");
        EXPECT_EQ(r[12], "-=-=-=-=-=-=-=-=-=-=-=-=-=-==-=-=-=-=-=-=-=-=-=-=\r");
    }
}

TEST_F(SleepCurrentTest, TheFinishLineHoldsTheLocalDateAndTime) {
    std::tm t{};
    t.tm_year = 99;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    float values[SLEEP_READINGS] = {};
    int verdicts[SLEEP_READINGS] = {};
    const std::string record = sleep_record(values, verdicts, t);
    EXPECT_NE(record.find("\r\n Finish : Tue Jan  5 07:03:09 1999\r\n"), std::string::npos);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 13);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\r'), 13);
}

TEST_F(SleepCurrentTest, AFailedMeasurementAfterTheWaitEndsSilently) {
    supply_reads(0.010, 0.002);
    sim::sim_supply().silent = true; // every query times out: a GPIB error box each time
    for (int i = 0; i < 8; ++i) type({KEY_ENTER});
    CURR_SLEEP();
    EXPECT_FALSE(drawn("Sleep Current Test"));
    EXPECT_EQ(START_FLAG, 1); // the next test measures the baseline again
    struct stat st {};
    EXPECT_NE(::stat(SLEEP_LOG, &st), 0);
    EXPECT_EQ(px(320, 239), 0); // the message box is cleared
}

TEST_F(SleepCurrentTest, OverloadReadingsAreShownAndLoggedInTheirShortForm) {
    CONF.supply = 1;              // the HP3632 answers "+9.90000000E+37" for what it cannot measure
    station::choose_bench_rows(); // as after the start-up dialog
    INITHPIBPORT();
    supply_reads(9.9e37, 0.0);
    sim::sim_supply().current_limit = 0; // no limit: the reading as it comes
    run_test();
    for (const auto &l : result_lines()) {
        EXPECT_EQ(l.first, "Sleep current   [9.9000e+37] ");
        EXPECT_EQ(l.second, ": FAIL");
    }
    const Lines log = log_lines();
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[2], " Sleep current : 9.9000e+37  [FAIL]\r");

    char text[SLEEP_TEXT_SIZE];
    struct Case {
        float v;
        const char *text;
    } const cases[] = {{0.013f, "0.0130"},         {-999.5f, "-999.5000"},
                       {12345.678f, "12345.6777"}, {123456.7f, "1.2346e+05"},
                       {-3.4e38f, "-3.4000e+38"},  {std::numeric_limits<float>::infinity(), "inf"}};
    for (const Case &c : cases) {
        sleep_value_text(c.v, text);
        EXPECT_STREQ(text, c.text);
    }
}

// The log is found as DOS finds it: a copy in another letter case is the log, a new one takes
// the station's spelling, and two that differ only by case are a log that cannot be opened.
TEST_F(SleepCurrentTest, TheLogIsFoundInAnyLetterCase) {
    struct Case {
        const char *what;
        std::vector<std::string> present;
        std::string grows; // the file the record goes to ("" none)
    } const cases[] = {
        {"a new log", {}, SLEEP_LOG},
        {"a log from a DOS disk", {"S_CUR.DAT"}, "S_CUR.DAT"},
        {"two by case, none exact", {"S_CUR.DAT", "s_cur.dat"}, ""},
    };
    for (const Case &c : cases) {
        SetUp();
        for (const std::string &n : c.present) TempCwd::write(n, "old\n");
        supply_reads(0.004, 0.001);
        clear_texts();
        // The boxes of one test, and the failure box when the log cannot be opened.
        const int boxes = (START_FLAG ? 2 : 1) + (c.grows.empty() ? 1 : 0);
        for (int i = 0; i < boxes; ++i) type({KEY_ENTER});
        CURR_SLEEP();
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
        for (const std::string &n : c.present) {
            if (n != c.grows) {
                EXPECT_EQ(TempCwd::read(n), "old\n") << c.what;
            }
        }
        if (!c.grows.empty()) {
            EXPECT_GT(TempCwd::read(c.grows).size(), 4u) << c.what;
        } else {
            EXPECT_NE(find_text(" Cannot open log file S_cur.dat: No such file or directory "),
                      nullptr)
                << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(SLEEP_LOG), c.grows == SLEEP_LOG) << c.what;
        for (const std::string &n : c.present) std::remove(n.c_str());
        std::remove(SLEEP_LOG);
    }
}

TEST_F(SleepCurrentTest, ALogThatCannotBeOpenedIsNamedInAFailureBox) {
    ASSERT_EQ(::mkdir(SLEEP_LOG, 0755), 0); // a directory of that name
    supply_reads(0.010, 0.002);
    type({KEY_ENTER, KEY_ENTER, KEY_ENTER}); // insert set, hit any key, the failure box
    CURR_SLEEP();
    const DrawnText *box = find_text(" Cannot open log file S_cur.dat: Is a directory ");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->fg, 4);
    EXPECT_EQ(box->bg, 9);
    EXPECT_TRUE(keys_.keys.empty());
    EXPECT_EQ(START_FLAG, 0); // the test itself completed
}

} // namespace
