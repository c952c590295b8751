// What a replay takes from a stored run: the key script it plays (keys at their pace, the
// board id, the closing Tabs) and what it refuses in the record; and where a replayed run's
// exchange leaves the path of the recorded one.
#include "records/exchange.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Builds the smallest run these tests need. The board id stays empty unless a test sets it, and
// the fixed uuid gives the refusal test something to look for in the error text.
records::Run board_test(double duration_s, const std::string &trace) {
    records::Run r;
    r.uuid = "0b5e2c3a-9d1f-4c44-8a1e-6f0d1b2c3d4e";
    r.procedure = "board test";
    // Seconds here, while the trace counts milliseconds: 20.5 is 20500 on the trace's scale.
    r.duration_s = duration_s;
    r.exchange.trace = trace;
    return r;
}

} // namespace

TEST(ReplayScript, TheRunsKeysComeAtTheirPaceAndTabsCloseItsEnd) {
    records::ReplayScript s;
    std::string error;
    // Asserted, not expected, because the keys checked below mean something only when the script
    // was made.
    ASSERT_TRUE(records::replay_script(
        board_test(20.5, "100 serial tx 02 0f 01 01 ec\n4000 key rx Tab\n4500 key rx char: \n"), s,
        error))
        << error;
    // The waits follow from the trace: the key at 4000 ms comes after 4100, the next after 4500 -
    // 4000 = 500, and the closing Tabs after 20500 - 4500 = 16000 plus 500 more. The token "char:
    // " ends in a space that is the key itself, so trimming the line would lose it.
    EXPECT_EQ(s.keys, "Esc\nDown\nDown\nEnter\n"
                      "sleep:4100\nTab\nsleep:500\nchar: \n"
                      "sleep:16500\nTab\nTab\nTab\nTab\nTab\nTab\n");
    EXPECT_FALSE(s.board_id_prompt);
}

TEST(ReplayScript, TheBoardIdTheRunWasGivenIsGivenAgain) {
    records::Run r = board_test(3, "100 serial tx 02 0f 01 01 ec\n");
    r.board_id = "SN-4711";
    records::ReplayScript s;
    std::string error;
    ASSERT_TRUE(records::replay_script(r, s, error)) << error;
    EXPECT_TRUE(s.board_id_prompt);
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // length of the wait open.
    EXPECT_EQ(s.keys.rfind("Esc\nDown\nDown\nEnter\ntext:SN-4711\nEnter\nsleep:", 0), 0u) << s.keys;
}

TEST(ReplayScript, ARunThatCannotBeReplayedIsRefusedWithItsReason) {
    const std::string trace = "100 serial tx 02 0f 01 01 ec\n";
    struct Case {
        const char *what;
        records::Run run;
        // A fragment the error must contain, not the whole message.
        const char *told;
    };
    // The durations fail by value, and 1e300 is refused although it is finite. The other cases
    // keep 30 s, so a key at 95000 ms lies past 30 * 1000 = 30000 ms.
    const Case CASES[] = {
        {"a huge duration", board_test(1e300, trace), "not a finite positive number of seconds"},
        {"a negative duration", board_test(-100, trace), "duration of -100 s, not a finite"},
        {"no duration", board_test(0, trace), "not a finite positive number"},
        {"an infinite duration", board_test(std::numeric_limits<double>::infinity(), trace),
         "not a finite positive number"},
        {"no number", board_test(std::nan(""), trace), "not a finite positive number"},
        {"a key far in the future", board_test(30, trace + "9000000000000 key rx Enter\n"),
         "line 2 unreadable"},
        {"a key past the run's end", board_test(30, trace + "95000 key rx Enter\n"),
         "line 2 unreadable: its time, 95000 ms, is past the run's end (30000 ms)"},
        {"a damaged line", board_test(30, trace + "200 serial rx 0z\n"), "line 2 unreadable"},
        {"an empty exchange", board_test(30, ""), "line 1 unreadable: the trace is empty"},
        // a token the key reader would take as its own directive, or refuse
        {"a sleep as a key", board_test(30, trace + "200 key rx sleep:99999\n"),
         "line 2 unreadable: no key token"},
        {"a text as a key", board_test(30, trace + "200 key rx text:abc\n"),
         "line 2 unreadable: no key token"},
        {"no key's name", board_test(30, trace + "200 key rx Tabb\n"),
         "line 2 unreadable: no key token"},
    };
    for (const Case &c : CASES) {
        records::ReplayScript s;
        std::string error;
        EXPECT_FALSE(records::replay_script(c.run, s, error)) << c.what;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.what << ": " << error;
        // The message names the run too, whatever the reason for refusing it.
        EXPECT_NE(error.find(c.run.uuid), std::string::npos) << c.what << ": " << error;
    }
    // The board id becomes a text: line of the script, so a line end inside it would start a
    // directive of its own, here a very long sleep.
    records::Run line_end = board_test(30, trace);
    line_end.board_id = "SN\nsleep:99999999";
    records::ReplayScript s0;
    std::string e0;
    EXPECT_FALSE(records::replay_script(line_end, s0, e0));
    EXPECT_NE(e0.find("board id that is no printable text"), std::string::npos) << e0;
    // Duration and trace are good here, which leaves the procedure as the only reason to refuse.
    records::Run other = board_test(30, trace);
    other.procedure = "battery service";
    records::ReplayScript s;
    std::string error;
    EXPECT_FALSE(records::replay_script(other, s, error));
    EXPECT_NE(error.find("'battery service' cannot be replayed"), std::string::npos) << error;
}

TEST(ReplayDeparture, TheFirstRequestTheRunDidNotHaveNextIsWhereTheReplayLeftItsPath) {
    // the run: a request, the clock set, a bus message, an ADC read
    const std::string recorded = "100 serial tx 02 0f 01 01 ec\n"
                                 "140 serial rx 02 1f\n"
                                 "500 serial tx 02 0f 28 02 33 1e 61\n"
                                 "900 bus tx VSET 3.5\n"
                                 "1000 serial tx 02 0f 2c 01 c1\n"
                                 "1025 serial rx 02\n";
    // replayed_ms is when the replay made the departing request; recorded_ms is the time of the
    // run's next request not yet met, or -1 when none is left.
    struct Case {
        const char *what, *replayed;
        bool left;
        long long replayed_ms, recorded_ms;
        const char *request, *had;
    };
    // Requests and bus messages are matched each in their own order, so in the last case 'OUT 1'
    // finds no more messages while the recorded request at 1000 ms is still unmet. Shifted times,
    // keys, missing replies and the clock's differing bytes are no departure, nor is a replay that
    // stops early.
    const Case CASES[] = {
        {"the same run, the clock set to the replay's time, keys between",
         "101 serial tx 02 0f 01 01 ec\n150 key rx Tab\n505 serial tx 02 0f 28 02 34 03 7b\n"
         "903 bus tx VSET 3.5\n1002 serial tx 02 0f 2c 01 c1\n",
         false, 0, -1, "", ""},
        {"a shorter run", "101 serial tx 02 0f 01 01 ec\n", false, 0, -1, "", ""},
        {"another request", "101 serial tx 02 0f 01 01 ec\n505 serial tx 02 0f 29 01 c3\n", true,
         505, 500, "handset request [02 0f 29 01 c3]", "[02 0f 28 02 33 1e 61]"},
        {"a request past the run's",
         "101 serial tx 02 0f 01 01 ec\n505 serial tx 02 0f 28 02 34 03 7b\n903 bus tx VSET 3.5\n"
         "1002 serial tx 02 0f 2c 01 c1\n2000 serial tx 02 0f 01 01 ec\n",
         true, 2000, -1, "handset request [02 0f 01 01 ec]", "no more requests"},
        {"a bus message past the run's, its next request not met",
         "101 serial tx 02 0f 01 01 ec\n505 serial tx 02 0f 28 02 34 03 7b\n903 bus tx VSET 3.5\n"
         "950 bus tx OUT 1\n",
         true, 950, 1000, "bus message 'OUT 1'", "no more messages"},
    };
    for (const Case &c : CASES) {
        const records::Departure d = records::find_departure(recorded, c.replayed);
        EXPECT_EQ(d.left, c.left) << c.what;
        // Without a departure the remaining columns of the case are only fillers and are not
        // compared.
        if (!c.left) continue;
        EXPECT_EQ(d.replayed_ms, c.replayed_ms) << c.what;
        EXPECT_EQ(d.recorded_ms, c.recorded_ms) << c.what;
        EXPECT_EQ(d.request, c.request) << c.what;
        EXPECT_EQ(d.had, c.had) << c.what;
    }
}
