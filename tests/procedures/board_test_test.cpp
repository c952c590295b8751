// The board test against the simulated handset and supply, on the virtual clock.
#include "board_fixture.h"
#include "platform/jig.h"
#include "platform/keys.h"
#include "procedures/board_test.h"
#include "procedures/result_files.h"
#include "station/config.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;
using Cmds = std::vector<uint8_t>;

// One attempt and the closing steps: 0x01 presence, 0x51 and 0x52 the reset item's request and
// write, 0x37 the WAP reset, 0x26 and 0x24 the version's write and read, 0x02 the upload, 0x28 and
// 0x29 the clock's write and read, 0x04 the analog init, 0x2C once for each of the three supply
// levels, 0x2E the battery block, then the final upload twice. Tests index sent() by these
// positions, so p[13] is the block.
const Cmds PASSING_COMMANDS = {0x01, 0x51, 0x52, 0x37, 0x26, 0x24, 0x02, 0x28,
                               0x29, 0x04, 0x2C, 0x2C, 0x2C, 0x2E, 0x02, 0x02};

// Pauses of the supply layer and of the tunes, as the virtual clock records them.
const std::vector<int64_t> LEVEL = {100, 100, 100, 1000};  // CHANGEBATLEV: 3 commands, 1000 ms
const std::vector<int64_t> CYCLE = {100, 1000, 100, 1000}; // OUTPUTONOFF
const std::vector<int64_t> ON = {100, 2000};               // OUTPUTON
const std::vector<int64_t> END_TUNE = {500, 200, 500, 50, 500};
const std::vector<int64_t> ERR_TUNE = {100, 100, 100, 100, 100, 100};
const std::vector<int64_t> RECORD = {200, 200};

// Joins pause lists end to end, so named pauses and literal ones can stand side by side:
// cat({LEVEL, {1000, 100}}) gives 100, 100, 100, 1000, 1000, 100. READING is built with it at
// start-up and so must stay below LEVEL, since such constants in one file are initialised in the
// order they are defined.
std::vector<int64_t> cat(std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A reading: the supply level, BATSET's 1000 ms, then 100 ms after it.
const std::vector<int64_t> READING = cat({LEVEL, {1000, 100}});

class BoardTest : public BoardFixture {
  protected:
    // The key is queued before the call because BOARDTEST returns only when the window has taken
    // it. Tests whose failure boxes also wait queue their own keys and call BOARDTEST directly.
    void run() {
        type({plat::KEY_ENTER}); // the key the result window waits for
        BOARDTEST();
    }
};

TEST_F(BoardTest, PassingRunSendsTheSequenceAndShowsEveryLineOk) {
    run();
    EXPECT_EQ(sent_commands(), PASSING_COMMANDS);
    const auto p = sent();
    ASSERT_EQ(p.size(), PASSING_COMMANDS.size());
    EXPECT_EQ(p[1].data, Bytes{0x00});
    Bytes reset(2 + 0x20, 0); // offset 0, the reset item's 32 bytes: 67 27 and zeros
    reset[2] = 0x67, reset[3] = 0x27;
    // The word 0x2767 goes out low byte first, while the result line shows it as [2767].
    EXPECT_EQ(p[2].data, reset);
    EXPECT_EQ(p[4].data, (Bytes{'M', 'V', 'T', '1', '.', '1', '0', '0'}));
    EXPECT_EQ(p[5].data, Bytes{0x67});
    EXPECT_EQ(p[6].data.size(), 178u);
    EXPECT_EQ(p[8].data, Bytes{0x00});
    // Three readings fill eight bytes: OFF, TALK, IDLE and FULL for battery 1 and the same again
    // for battery 2. IDLE repeats the 3.5 V reading, so 200 stands twice in each half.
    EXPECT_EQ(p[13].data, (Bytes{160, 200, 200, 60, 160, 200, 200, 60}));
    EXPECT_EQ(p[14].data, p[6].data);
    EXPECT_EQ(p[15].data, p[6].data);

    EXPECT_TRUE(drawn("B'd Test Result"));
    for (const char *line : {"Full reset command... [2767]", "Default Cal data upload     ",
                             "Write RTC setting command   ", "WAP RESET                   ",
                             "initialize handset command  ", "Battery1 Icon OFF    [160]  ",
                             "Battery1 Icon TALK   [200]  ", "Battery1 Icon IDLE   [200]  ",
                             "Battery1 Icon FULL   [ 60]  ", "Battery2 Icon OFF    [160]  ",
                             "Battery2 Icon TALK   [200]  ", "Battery2 Icon IDLE   [200]  ",
                             "Battery2 Icon FULL   [ 60]  ", "Save Battery code           ",
                             "hard ware version [MVT1.100]"})
        EXPECT_EQ(verdict_of(line), ": OK  ") << line;
    // no contrast write configured: its line fails and the test still passes
    EXPECT_EQ(verdict_of("LCD contrast [50]           "), ": FAIL");
    EXPECT_TRUE(LAST_BOARD_TEST.passed);

    const std::string file = result_file();
    EXPECT_NE(file.find(" H/W version : MVT1.100\r\n"), std::string::npos);
    const std::string battery =
        " OFF(3.3V): 160, TALK(3.5V): 200, IDLE(3.5V): 200, FULL(4.2V):  60\r\n";
    // The first and last copy of the line must be exactly one copy and one heading apart, so the
    // record holds the line twice with the 1000mAh heading between. A single copy fails here,
    // because find and rfind would then give the same position.
    EXPECT_EQ(file.find(battery), file.rfind(battery) - battery.size() -
                                      std::strlen("-=-=-=-=-=-=-=-=-=-= Battery Cal "
                                                  "Data(1000mAh) =-=-=-=-=-=-=-=-=-=-=-=\r\n"));
    EXPECT_TRUE(keys_.keys.empty()) << "the window waited for its key";
}

TEST_F(BoardTest, PassingRunKeepsEveryPause) {
    const int64_t start_s = clock_.calendar_ms() / 1000;
    run();
    const int64_t secs = clock_.calendar_ms() / 1000 - start_s;
    // The pauses add up to 23800 ms: 12250 before the first reading, 7200 for the three readings
    // and 4350 after them.
    const std::vector<int64_t> expected = cat({
        LEVEL,
        CYCLE,
        {3000},                   // power cycle and 3 s
        {300, 1000, 2000},        // presence, reset word, WAP reset
        {300, 600, 300},          // version write, version read, upload
        {50, 300, 300, 300, 300}, // clock block, write, read, comparison, analog init
        READING,
        READING,
        READING,    // 3.3, 3.5, 4.2 V
        {300},      // windows; storing the block leaves the loop at once
        {300, 300}, // the final upload twice
        END_TUNE,
        RECORD,
        LEVEL, // tune, record, supply back to 3.20 V
    });
    EXPECT_EQ(clock_.delays, expected);
    EXPECT_EQ(secs, 23) << "the whole seconds of 23.8 s of pauses";
    // Only 22.5 s of pauses come before the last LEVEL, so 00:23 means that setting the supply
    // back is counted in the time shown.
    EXPECT_TRUE(drawn("Elapsed Time ...... 00:23"));
}

// A contrast digit may be a hex character in upper or lower case or a raw value such as 15, and
// the first digit is the high half of the byte: '3','a' gives 0x3A and 15,15 gives 0xFF.
TEST_F(BoardTest, ContrastWriteWhenConfigured) {
    struct Case {
        char digits[2];
        unsigned char byte;
    } cases[] = {{{'3', '2'}, 0x32}, {{3, 2}, 0x32},   {{'3', 'a'}, 0x3A},
                 {{'3', 'A'}, 0x3A}, {{15, 15}, 0xFF}, {{'0', '9'}, 0x09}};
    for (const Case &c : cases) {
        const char lcd[3] = {c.digits[0], c.digits[1], 0};
        EXPECT_EQ(lcd_contrast_byte(lcd), c.byte) << (int)c.byte;
    }
    CONF.WrLcdFlag = 1;
    CONF.Lcd_cont[0] = '3', CONF.Lcd_cont[1] = 'a';
    run();
    const auto p = sent();
    ASSERT_GE(p.size(), 7u);
    EXPECT_EQ(p[4].command, 0x51);
    EXPECT_EQ(p[4].data, Bytes{0x16});
    EXPECT_EQ(p[5].command, 0x52);
    // The offset 0x0116 is sent low byte first, hence 0x16, 0x01 here and eeprom[0x116] below; the
    // written 0x3A is the 58 of the result line.
    EXPECT_EQ(p[5].data, (Bytes{0x16, 0x01, 0x3A})); // the item's offset, its one byte
    EXPECT_EQ(handset_->state.eeprom[0x116], 0x3A);
    EXPECT_EQ(verdict_of("LCD contrast [58]           "), ": OK  ");
    // 2000 after the WAP reset, 500 before the request, 50 after the write, then the version
    const std::vector<int64_t> around = {2000, 500, 50, 300};
    EXPECT_NE(std::search(clock_.delays.begin(), clock_.delays.end(), around.begin(), around.end()),
              clock_.delays.end());
}

// The accepted ranges include both ends: OFF 152 to 210, TALK 184 to 242, FULL 40 to 98. Each
// bound is tried with the last accepted value and the first one outside it. A rejected reading is
// looked up on the battery 1 line when it is too low and on the battery 2 line when it is too
// high.
TEST_F(BoardTest, AcceptanceWindowBounds) {
    struct Case {
        int off, talk, full;
        const char *failure; // null: passes
        const char *failed_line;
    } cases[] = {
        {151, 200, 60, "FAIL.. OFF Battery SPEC out...", "Battery1 Icon OFF    [151]  "},
        {152, 200, 60, nullptr, nullptr},
        {210, 200, 60, nullptr, nullptr},
        {211, 200, 60, "FAIL.. OFF Battery SPEC out...", "Battery2 Icon OFF    [211]  "},
        {160, 183, 60, "FAIL.. TALK 570mAh SPEC out...", "Battery1 Icon TALK   [183]  "},
        {160, 184, 60, nullptr, nullptr},
        {160, 242, 60, nullptr, nullptr},
        {160, 243, 60, "FAIL.. TALK 570mAh SPEC out...", "Battery2 Icon TALK   [243]  "},
        {160, 200, 39, "FAIL.. FULL Battery SPEC out...", "Battery1 Icon FULL   [ 39]  "},
        {160, 200, 40, nullptr, nullptr},
        {160, 200, 98, nullptr, nullptr},
        {160, 200, 99, "FAIL.. FULL Battery SPEC out...", "Battery2 Icon FULL   [ 99]  "},
        // OFF is tested first: with two readings out, only OFF's flag goes to 0
        {100, 250, 60, "FAIL.. OFF Battery SPEC out...", "Battery1 Icon OFF    [100]  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.off) + "/" + std::to_string(c.talk) + "/" +
                     std::to_string(c.full));
        readings(c.off, c.talk, c.full);
        clear_texts();
        serial_.tx.clear();
        run();
        EXPECT_EQ(LAST_BOARD_TEST.passed, c.failure == nullptr);
        if (!c.failure) {
            EXPECT_EQ(sent_commands(), PASSING_COMMANDS);
            continue;
        }
        EXPECT_EQ(count_drawn(c.failure), 2) << "once per attempt";
        EXPECT_EQ(verdict_of(c.failed_line), ": FAIL");
        EXPECT_EQ(count_sent(0x2E), 0) << "the block is not stored";
        // TALK at 250 is above 242, yet its line stays OK: the OFF reading of 100 is refused first
        // and TALK's flag keeps its value.
        if (c.talk == 250) {
            EXPECT_EQ(verdict_of("Battery1 Icon TALK   [250]  "), ": OK  ");
        }
        // IDLE shows the 3.5 V reading that TALK uses, but a value outside TALK's range does not
        // lower IDLE's flag: at 243 the IDLE line still says OK.
        EXPECT_EQ(verdict_of("Battery1 Icon IDLE   [" + std::string(c.talk < 100 ? " " : "") +
                             std::to_string(c.talk) + "]  "),
                  ": OK  ");
    }
}

// With no answers at all, both attempts end at the presence request and the closing steps still
// run, which gives one 0x01 for each attempt and then the two final uploads.
TEST_F(BoardTest, SilentHandsetTwoAttemptsThenTheClosingSteps) {
    silence(sim::ALL_COMMANDS);
    std::strcpy(reinterpret_cast<char *>(RHARD_TEMP), "OLDVER"); // cleared by attempt 2
    run();
    EXPECT_EQ(sent_commands(), (Cmds{0x01, 0x01, 0x02, 0x02}));
    EXPECT_EQ(count_drawn(" FAIL..  verify command to handset "), 2);
    EXPECT_EQ(count_drawn(" FAIL..  Cal data upload "), 2);
    EXPECT_FALSE(LAST_BOARD_TEST.passed);
    const DrawnText *box = find_text(" FAIL..  verify command to handset ");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->fg, 4);
    EXPECT_EQ(box->bg, 9);

    // between the attempts: 50 ms, the version cleared in 9 x 20 ms, output on, 3 s; the
    // second attempt's failure ends in ERR_PROCESS (3.20 V, error tune)
    const std::vector<int64_t> between =
        cat({{50}, {20, 20, 20, 20, 20, 20, 20, 20, 20}, ON, {3000}});
    EXPECT_NE(
        std::search(clock_.delays.begin(), clock_.delays.end(), between.begin(), between.end()),
        clock_.delays.end());
    const std::vector<int64_t> closing =
        cat({{50}, LEVEL, ERR_TUNE, {50, 50}, LEVEL, ERR_TUNE, END_TUNE, RECORD, LEVEL});
    // Reversed iterators compare the end of the list. std::equal reads as many delays as closing
    // holds, so a shorter list must stop the test first.
    ASSERT_GE(clock_.delays.size(), closing.size());
    EXPECT_TRUE(std::equal(closing.rbegin(), closing.rend(), clock_.delays.rbegin()))
        << "attempt 2 fails, ERR_PROCESS; both uploads fail, ERR_PROCESS after the second";

    for (const DrawnText &t : texts())
        if (t.text == ": OK  ") ADD_FAILURE() << "a line passed at (" << t.x << "," << t.y << ")";
    // Sixteen is the number of result lines: the fifteen that say OK in a passing run and the
    // contrast line.
    EXPECT_EQ(count_drawn(": FAIL"), 16);
    // Eight blanks in the brackets show that OLDVER, put there before the run, was cleared and not
    // reported as the handset's version.
    EXPECT_EQ(verdict_of("hard ware version [        ]"), ": FAIL");
    const std::string file = result_file();
    EXPECT_NE(file.find(" H/W version :     \r\n"), std::string::npos);
    EXPECT_NE(file.find(" OFF(3.3V):   0, TALK(3.5V):   0, IDLE(3.5V):   0, FULL(4.2V):   0\r\n"),
              std::string::npos);
}

// These two steps end the run in the first attempt: neither command list holds a second 0x01 or a
// final 0x02, so nothing that belongs to the closing steps may appear.
TEST_F(BoardTest, EarlyExitsLeaveNoRecordNoWindowNoVerdict) {
    struct Case {
        uint8_t command;
        const char *box;
        Cmds sent;
    } cases[] = {
        {0x51, " FAIL..  E2prom Full reset to handset ", {0x01, 0x51}},
        {0x24, " FAIL..  Read Hard ver... ", {0x01, 0x51, 0x52, 0x37, 0x26, 0x24}},
    };
    for (bool jig : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.command) + (jig ? " jig" : ""));
            // Faults are kept by command, so without this the previous case's silent command would
            // stay silent in the next one.
            options_.faults.clear();
            silence(c.command);
            clear_texts();
            serial_.tx.clear();
            jig_.outputs.clear();
            keys_.keys.clear();
            AUTOBDFLAG = jig ? 1 : 0;
            if (!jig) type({plat::KEY_ENTER}); // the failure box waits
            clock_.delays.clear();
            BOARDTEST();
            EXPECT_EQ(sent_commands(), c.sent);
            EXPECT_TRUE(drawn(c.box));
            EXPECT_TRUE(keys_.keys.empty());
            EXPECT_FALSE(drawn("B'd Test Result"));
            EXPECT_FALSE(std::filesystem::exists(RADBATWORKFILE));
            EXPECT_TRUE(jig_.outputs.empty());
            ASSERT_GE(clock_.delays.size(), ERR_TUNE.size());
            EXPECT_TRUE(std::equal(ERR_TUNE.rbegin(), ERR_TUNE.rend(), clock_.delays.rbegin()))
                << "the error tune ends it";
        }
    }
}

// An unanswered WAP reset stops the attempts at once: there is a single 0x01, and the final
// uploads, window and record follow. The full reset step before it keeps its OK.
TEST_F(BoardTest, FailingWapResetEndsTheAttemptsWithoutErrProcess) {
    // With BL501 at 3 the failure box does not wait, so one key fewer is queued; the check for an
    // empty queue further down shows that no key was left over.
    for (int bl501 : {0, 3}) {
        SCOPED_TRACE(bl501);
        CONF.BL501 = (int16_t)bl501;
        silence(0x37);
        clear_texts();
        serial_.tx.clear();
        keys_.keys.clear();
        if (bl501 != 3) type({plat::KEY_ENTER}); // the box waits
        type({plat::KEY_ENTER});                 // the result window
        clock_.delays.clear();
        BOARDTEST();
        EXPECT_EQ(sent_commands(), (Cmds{0x01, 0x51, 0x52, 0x37, 0x02, 0x02}));
        const DrawnText *box = find_text(" Fail to Wap Reset");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->fg, 15);
        EXPECT_EQ(box->bg, 9);
        EXPECT_TRUE(keys_.keys.empty());
        EXPECT_EQ(verdict_of("WAP RESET                   "), ": FAIL");
        EXPECT_EQ(verdict_of("Full reset command... [2767]"), ": OK  ");
        EXPECT_FALSE(LAST_BOARD_TEST.passed);
        // the error tune right after the request, then the box, and no ERR_PROCESS
        const std::vector<int64_t> expected_tail =
            cat({{1000}, ERR_TUNE, {300, 300}, END_TUNE, RECORD, LEVEL});
        ASSERT_GE(clock_.delays.size(), expected_tail.size());
        EXPECT_TRUE(
            std::equal(expected_tail.rbegin(), expected_tail.rend(), clock_.delays.rbegin()));
    }
    EXPECT_NE(result_file().find(
                  " OFF(3.3V):   0, TALK(3.5V):   0, IDLE(3.5V):   0, FULL(4.2V):   0\r\n"),
              std::string::npos)
        << "the record follows, with what the attempt had measured";
}

TEST_F(BoardTest, ClockComparisonNeedsOneEqualPair) {
    // The drifts below are counted from this fixed date, and UTC0 makes local time equal UTC, so
    // the expected fields do not depend on the machine. The variable belongs to the whole process
    // and is removed at the end of the test.
    clock_.set_calendar_start(920282400000LL); // 1 March 1999, 10:00 UTC
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // From 1 March, 32 days lead to 2 April, which changes both month and day, where 31 would
    // leave the day at 1; the 3660 s change hour and minute. The last drift also adds 51 years,
    // that is 51 x 365 days plus the 13 leap days from 2000 to 2048, so that the year differs as
    // well.
    struct Case {
        int64_t drift_s;
        bool passes;
    } cases[] = {
        {0, true},
        {(31 + 1) * 86400LL + 3600 + 60, true},         // 2 April 11:01: only the year agrees
        {(51LL * 365 + 13 + 32) * 86400 + 3660, false}, // 2050: nothing agrees
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drift_s);
        options_.rtc_drift_s = c.drift_s;
        clear_texts();
        serial_.tx.clear();
        run();
        EXPECT_EQ(LAST_BOARD_TEST.passed, c.passes);
        EXPECT_EQ(count_drawn("FAIL.. Difference RTC setting "), c.passes ? 0 : 2);
    }
    ::unsetenv("TZ");
    ::tzset();
}

// Each arrangement spoils the first attempt and lets the second succeed: a fault with times 1 is
// used up by one request, and the six readings are three for each attempt, with 243 one above
// TALK's upper bound in the first three.
TEST_F(BoardTest, SecondAttemptOverwritesTheFirstAttemptsFlags) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        const char *first_failure;
    } cases[] = {
        {"clock read", [this] { silence(0x29, 1); }, "FAIL.. Read RTC to handset "},
        {"TALK window", [this] { options_.adc_sequence = {160, 243, 60, 160, 200, 60}; },
         "FAIL.. TALK 570mAh SPEC out..."},
        {"version write", [this] { silence(0x26, 1); }, " FAIL..  Write Hard ver.. "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options_.faults.clear();
        options_.adc_sequence.clear();
        c.arrange();
        clear_texts();
        serial_.tx.clear();
        run();
        EXPECT_EQ(count_drawn(c.first_failure), 1);
        EXPECT_TRUE(LAST_BOARD_TEST.passed);
        EXPECT_EQ(count_drawn(": FAIL"), 1) << "only the contrast line";
        EXPECT_EQ(verdict_of("Battery1 Icon TALK   [200]  "), ": OK  ");
        EXPECT_EQ(verdict_of("hard ware version [MVT1.100]"), ": OK  ");
        EXPECT_EQ(count_sent(0x01), 2);
    }
}

// What the handset answered, as the run must take it: a clock comparison in attempt 2 whose
// flag attempt 1 had set (the step's result is the flag), and a read-back version holding
// control characters (the window draws them as the day file writes them, nothing outside it).
TEST_F(BoardTest, OddAnswersAreTakenAsTheRunMeansThem) {
    clock_.set_calendar_start(920282400000LL); // 1 March 1999, 10:00 UTC
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const int64_t nothing_agrees_s = (51LL * 365 + 13 + 32) * 86400 + 3660; // 2050
    struct Case {
        const char *what;
        std::function<void()> arrange;
        bool passes;
        int attempts;
        std::vector<std::string> shown, not_shown; // result lines with their verdicts; texts
        std::string day_file_line;
    } cases[] = {
        {"the clock differs in all six fields in attempt 2",
         [&] {
             // The first three readings fail at TALK, after the clock comparison has passed and
             // set its flag; the last three let the second attempt finish.
             options_.adc_sequence = {160, 243, 60, 160, 200, 60}; // attempt 1 fails at TALK
             serial_.responder = [&](plat::MemorySerial &port, const std::vector<uint8_t> &b) {
                 port.queue(handset_->feed(b));
                 // The answer is queued before this condition is tested, so the first clock read
                 // still gives the right time; the drift is set after it and is in force for the
                 // second read.
                 if (std::count(handset_->state.commands.begin(), handset_->state.commands.end(),
                                0x29) == 1)
                     options_.rtc_drift_s = nothing_agrees_s; // from the second read on
             };
         },
         true,
         2,
         {"Write RTC setting command    : OK  ", "hard ware version [MVT1.100] : OK  "},
         {"FAIL.. Difference RTC setting "},
         " H/W version : MVT1.100\r\n"},
        {"the version read back holds a line feed and a bell",
         [&] { std::memcpy(CONF.hardver, "A\nB\aC", 6); },
         true,
         1,
         {"hard ware version [   A?B?C] : OK  "},
         {"BC]"},
         " H/W version : A?B?C\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options_.adc_sequence.clear();
        options_.rtc_drift_s = 0;
        c.arrange();
        // the LCD Window panel's corner below the result window, as the main screen leaves it
        std::vector<uint8_t> panel;
        // Keeps the 24 by 16 pixels at x 0 to 23, y 399 to 414, so that anything drawn there
        // outside the result window shows up as a difference afterwards.
        for (int y = 399; y < 415; ++y)
            for (int x = 0; x < 24; ++x) panel.push_back(px(x, y));
        clear_texts();
        serial_.tx.clear();
        // The day file is removed so that the search below sees the record of this run alone.
        std::filesystem::remove(RADBATWORKFILE);
        run();
        EXPECT_EQ(LAST_BOARD_TEST.passed, c.passes);
        EXPECT_EQ(count_sent(0x01), c.attempts);
        for (const std::string &line : c.shown) {
            // Splits the expected line at its last " : " into step text and verdict, leaving out
            // the blank between them because verdict_of adds it.
            const size_t colon = line.rfind(" : ");
            EXPECT_EQ(verdict_of(line.substr(0, colon)), line.substr(colon + 1)) << line;
        }
        for (const std::string &text : c.not_shown) EXPECT_EQ(count_drawn(text), 0) << text;
        for (const DrawnText &t : texts())
            for (char ch : t.text)
                if ((unsigned char)ch < 0x20) ADD_FAILURE() << "drawn: " << t.text;
        std::vector<uint8_t> after;
        for (int y = 399; y < 415; ++y)
            for (int x = 0; x < 24; ++x) after.push_back(px(x, y));
        EXPECT_EQ(after, panel) << "the panel is as it was after the window closed";
        EXPECT_NE(result_file().find(c.day_file_line), std::string::npos) << result_file();
    }
    ::unsetenv("TZ");
    ::tzset();
}

// Without def.cal no upload is sent, and the step leaves the upload flag as it was. In the first
// case no upload has set the flag, so the run fails; in the second the answered one has, and the
// run passes with no final 0x02 in its list.
TEST_F(BoardTest, UnreadableDefaultCalFileKeepsTheLastUploadsFlag) {
    struct Case {
        const char *what;
        bool gone_after_first_upload; // else missing from the start
        Cmds sent;
        int upload_failures;
        bool passes;
    } cases[] = {
        // never readable: steps 7 fail twice, ERR_PROCESS; both final passes fail, ERR_PROCESS
        {"missing",
         false,
         {0x01, 0x51, 0x52, 0x37, 0x26, 0x24, 0x01, 0x51, 0x52, 0x37, 0x26, 0x24},
         4,
         false},
        // read once: the flag of that upload stands for the later steps 7 and both final passes
        {"gone after the first upload",
         true,
         {0x01, 0x51, 0x52, 0x37, 0x26, 0x24, 0x02, 0x28, 0x29, 0x01, 0x51,
          0x52, 0x37, 0x26, 0x24, 0x28, 0x29, 0x04, 0x2C, 0x2C, 0x2C, 0x2E},
         0,
         true},
    };
    const auto answer = serial_.responder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have removed the file, so it is put back; overwrite_existing keeps
        // the copy from failing while the file is still there.
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", "def.cal",
                                   std::filesystem::copy_options::overwrite_existing);
        if (!c.gone_after_first_upload) std::filesystem::remove("def.cal");
        serial_.responder = [&answer](plat::MemorySerial &port, const std::vector<uint8_t> &b) {
            answer(port, b);
            // Byte 2 of a request is its command, as in sent(). The upload is answered before the
            // file goes, so it counts as good while the later openings fail.
            if (b.size() > 2 && b[2] == 0x02) std::filesystem::remove("def.cal");
        };
        options_.faults.clear();
        // This matters only to the second case: with the file missing from the start, the attempts
        // end before the clock read.
        silence(0x29, 1); // a first attempt that fails after its upload
        clear_texts();
        serial_.tx.clear();
        keys_.keys.clear();
        for (int i = 0; i < 6; ++i) type({plat::KEY_ENTER}); // the file's boxes wait
        BOARDTEST();
        EXPECT_EQ(sent_commands(), c.sent);
        EXPECT_EQ(count_drawn(" FAIL..  Cal data upload "), c.upload_failures);
        // The passing case opens the file once and then fails three times, in the second attempt
        // and in the two final uploads; the other case fails in both attempts and both final
        // uploads.
        EXPECT_EQ(count_drawn("ERROR : Could not open def.cal --"), c.passes ? 3 : 4);
        EXPECT_EQ(verdict_of("Default Cal data upload     "), c.passes ? ": OK  " : ": FAIL");
        EXPECT_EQ(LAST_BOARD_TEST.passed, c.passes);
        EXPECT_TRUE(drawn("B'd Test Result"));
    }
    // The wrapper refers to the local answer, so the earlier responder goes back before that
    // variable is gone.
    serial_.responder = answer;
}

// The final upload is the two rows of the closing table: a failed one shows its box and the
// next row follows; only the second's failure runs ERR_PROCESS (in jig mode the FAIL code to
// the jig), and the verdict stands on the last upload.
TEST_F(BoardTest, AFailedFinalUploadIsItsBoxAndOnlyTheSecondRunsErrProcess) {
    struct Case {
        const char *what;
        int unanswered; // the first n of the two final uploads
        Bytes jig;      // what the jig is sent: ERR_PROCESS's FAIL code, then the verdict
        bool passes;
    } cases[] = {
        {"both answered", 0, {JIG_PASS}, true},
        {"the first unanswered", 1, {JIG_PASS}, true},
        {"both unanswered", 2, {JIG_FAIL, JIG_FAIL}, false},
    };
    const auto answer = serial_.responder;
    AUTOBDFLAG = 1; // the result window does not wait
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int uploads = 0;
        serial_.responder = [&](plat::MemorySerial &port, const std::vector<uint8_t> &b) {
            const bool upload = b.size() > 2 && b[2] == 0x02;
            if (upload) ++uploads;
            // The attempt's own upload is number 1 and the final ones are 2 and 3: with unanswered
            // at 1 the range is 2 to 2, with 2 it is 2 to 3, and with 0 it is empty. Returning
            // here gives no answer but leaves the request in tx, so three uploads are still
            // counted.
            if (upload && uploads >= 2 && uploads <= 1 + c.unanswered) return;
            answer(port, b);
        };
        clear_texts();
        serial_.tx.clear();
        jig_.outputs.clear();
        BOARDTEST();
        EXPECT_EQ(count_sent(0x02), 3) << "the attempt's upload and the two final ones";
        EXPECT_EQ(count_drawn(" FAIL..  Cal data upload "), c.unanswered);
        EXPECT_EQ(jig_.outputs, c.jig);
        EXPECT_EQ(LAST_BOARD_TEST.passed, c.passes);
        EXPECT_EQ(verdict_of("Default Cal data upload     "), c.passes ? ": OK  " : ": FAIL");
    }
    serial_.responder = answer;
}

// An item of 248 bytes is the largest tried that is written; 249 and 0xFFFF, which the message
// shows as 65535, are refused before a write is sent.
TEST_F(BoardTest, OversizedEepromItemIsRefused) {
    struct Case {
        int selector, size;
        bool written;
    } cases[] = {{0x00, 248, true}, {0x00, 249, false}, {0x00, 0xFFFF, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        options_.eeprom_item_size[c.selector] = c.size;
        clear_texts();
        serial_.tx.clear();
        keys_.keys.clear();
        type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
        BOARDTEST();
        const auto p = sent();
        ASSERT_GE(p.size(), 2u);
        if (c.written) {
            ASSERT_GE(p.size(), 3u);
            EXPECT_EQ(p[2].command, 0x52);
            EXPECT_EQ(p[2].data.size(), 250u) << "two offset bytes and 248 of data";
            EXPECT_EQ(p[2].data[2], 0x67);
            // Index 249 is the last of the 248 item bytes, which start at index 2 after the
            // offset.
            EXPECT_EQ(p[2].data[249], 0x00);
            continue;
        }
        EXPECT_EQ(p.size(), 2u) << "nothing is written, the run ends";
        char refused[80];
        std::snprintf(refused, sizeof refused, " FAIL..  E2prom item of %d bytes, at most 248 fit ",
                      c.size);
        EXPECT_TRUE(drawn(refused));
        EXPECT_TRUE(drawn(" FAIL..  E2prom Full reset to handset "));
    }
    // the contrast item: the step fails, both attempts, and the run goes on to its window
    options_.eeprom_item_size.clear();
    // With the size table cleared just before, the reset item no longer has its refused size, and
    // the run gets as far as the contrast item.
    options_.eeprom_item_size[0x16] = 300;
    CONF.WrLcdFlag = 1;
    clear_texts();
    keys_.keys.clear();
    type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
    BOARDTEST();
    EXPECT_EQ(count_drawn(" Fail LCD contrast read "), 2);
    EXPECT_TRUE(drawn("B'd Test Result"));
}

// The result lines start 24 pixels in from the window's left edge at 175. Sixteen of them, 16
// pixels apart, run from y 143 to 383, the elapsed time takes the next row at 399, and the hint
// follows 24 lower at 423. The last loop steps by 8, which lands on the far edges too: 175 + 46 x
// 8 = 543 and 111 + 42 x 8 = 447.
TEST_F(BoardTest, ResultWindowGeometryAndClose) {
    run();
    const DrawnText *title = find_text("B'd Test Result");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((std::vector<int>{title->x, title->y, title->fg, title->bg}),
              (std::vector<int>{215, 118, 15, 4}));
    const DrawnText *first = find_text("Full reset command... [2767] ");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((std::vector<int>{first->x, first->y, first->fg, first->bg}),
              (std::vector<int>{199, 143, 0, 8}));
    const DrawnText *last = find_text("hard ware version [MVT1.100] ");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->y, 111 + 272);
    const DrawnText *elapsed = find_text("Elapsed Time ...... 00:23");
    ASSERT_NE(elapsed, nullptr);
    EXPECT_EQ((std::vector<int>{elapsed->x, elapsed->y, elapsed->fg, elapsed->bg}),
              (std::vector<int>{199, 399, 12, 8}));
    const DrawnText *hint = find_text("Hit the any key ! ");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ((std::vector<int>{hint->x, hint->y, hint->fg, hint->bg}),
              (std::vector<int>{199, 423, 9, 8}));
    // closed with the key: the window's rectangle is black
    for (int y = 111; y <= 447; y += 8)
        for (int x = 175; x <= 543; x += 8) ASSERT_EQ(px(x, y), 0) << x << "," << y;
}

// Three runs: one passes, one fails at TALK and one ends early. The values read after the third
// must be those of the second; 243 in wrt_batt[1] shows that the early exit wrote nothing over
// them.
TEST_F(BoardTest, LastBoardTestHoldsEveryRunThatReachesItsClosingSteps) {
    run(); // passes
    EXPECT_TRUE(LAST_BOARD_TEST.passed);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(LAST_BOARD_TEST.version), 8), "MVT1.100");
    readings(160, 243, 60); // TALK out of its window twice
    run();
    silence(0x51); // an early exit: the last result stays
    type({plat::KEY_ENTER});
    BOARDTEST();
    EXPECT_FALSE(LAST_BOARD_TEST.passed);
    EXPECT_EQ(LAST_BOARD_TEST.flags[TALK_STATE], 0);
    EXPECT_EQ(LAST_BOARD_TEST.flags[OFF_STATE], 1);
    EXPECT_EQ(LAST_BOARD_TEST.wrt_batt[1], 243);
    // names and the pass rule as a reader outside finds them
    EXPECT_STREQ(BOARD_FLAGS[TALK_STATE].name, "talk_state");
    // This is why the contrast line can say FAIL in a run that passes.
    EXPECT_FALSE(BOARD_FLAGS[LCD_FLAG].in_pass_rule);
    EXPECT_STREQ(BOARD_STEPS[2].name, "WAP reset");
    EXPECT_EQ(READINGS[READING_TALK].low, 184);
}

// Calls the drawing alone, with no run before it, so the seconds can be chosen freely. 125 is 2 x
// 60 + 5 and shows 02:05, and 6000 shows that minutes are not carried into hours but grow to three
// digits.
TEST_F(BoardTest, ElapsedTimeSplitsIntoMinutesAndSeconds) {
    const bool flags[BOARD_FLAG_COUNT] = {};
    unsigned char f[BOARD_FLAG_COUNT];
    std::memcpy(f, flags, sizeof f);
    const unsigned char block[8] = {};
    struct Case {
        long secs;
        const char *shown;
    } cases[] = {{125, "Elapsed Time ...... 02:05"},
                 {0, "Elapsed Time ...... 00:00"},
                 {3599, "Elapsed Time ...... 59:59"},
                 {6000, "Elapsed Time ...... 100:00"}};
    for (const Case &c : cases) {
        clear_texts();
        draw_result_window(BOARD_RESULT_WINDOW, f, {0x2767, 0, block, RHARD_TEMP}, c.secs);
        EXPECT_TRUE(drawn(c.shown)) << c.shown;
    }
}

} // namespace
