// The limit sets: the shipped file is the built-in set, a set's id follows its content and not
// its layout, a file that cannot be used is refused with its line and reason, guard bands.
#include "records/limits.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::string_literals;

// The path comes from KVB_SOURCE_DIR, so the file is found from whatever directory the test runs
// in. A file that cannot be opened gives an empty text and no error here, which the caller has to
// check before it parses.
std::string shipped() {
    std::ifstream f(KVB_SOURCE_DIR "/data/limits.toml");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// For texts that must parse. ASSERT cannot be used in a function that returns a value, so after a
// refusal the test goes on with the set as it stands, and the failure message holds the parser's
// reason.
records::LimitSet parsed(const std::string &text) {
    records::LimitSet set;
    std::string err;
    EXPECT_TRUE(records::parse_limits(text, "limits.toml", set, err)) << err;
    return set;
}

TEST(Limits, TheShippedFileIsTheBuiltInSet) {
    const std::string text = shipped();
    ASSERT_FALSE(text.empty());
    const records::LimitSet set = parsed(text);
    EXPECT_EQ(records::limits_text(set), records::limits_text(records::builtin_limits()));
    EXPECT_EQ(records::limits_id(set), records::limits_id(records::builtin_limits()));
    // the normalised text reads back as the same set
    records::LimitSet again;
    std::string err;
    ASSERT_TRUE(records::limits_of_text(records::limits_text(set), again, err)) << err;
    EXPECT_EQ(records::limits_id(again), records::limits_id(set));
}

// Ids are compared through a full parse of each text, so what counts is the set that comes out. In
// the first list 0xB8 is 11 * 16 + 8 = 184, the low bound of base in another spelling, and the
// inline table and the single quotes are TOML's other ways to write the same.
TEST(Limits, TheIdFollowsTheContentNotTheLayout) {
    const std::string base = "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 199\n";
    const std::string id = records::limits_id(parsed(base));
    EXPECT_NE(id, records::limits_id(records::builtin_limits()));
    // comments, blank lines, the order of tables and keys, a number's spelling, a unit written
    // out, a table of the built-in window: the same set
    for (const char *same : {
             "# our line\nname = \"line 3\"\n\nrevision = \"7\"\n[TALK]  # narrowed\nlow = 184\n"
             "high = 199\n",
             "revision = \"7\"\nname = \"line 3\"\n[TALK]\nhigh = 199\nlow = 184\n",
             "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 0xB8\nhigh = 199\nunit = "
             "\"ADC\"\n",
             "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 199\n[OFF]\nlow = "
             "152\nhigh = 210\n",
             "name = 'line 3'\nrevision = \"7\"\n\"TALK\" = { low = 184, high = 199 }\n",
         })
        EXPECT_EQ(records::limits_id(parsed(same)), id) << same;
    // a bound, a guard, the name or the revision changed: another set
    for (const char *other : {
             "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 198\n",
             "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 199\nguard = 2\n",
             "name = \"line 3\"\nrevision = \"8\"\n[TALK]\nlow = 184\nhigh = 199\n",
             "name = \"line 4\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 199\n",
             "name = \"line 3\"\nrevision = \"7\"\n[TALK]\nlow = 184\nhigh = 199\n"
             "[\"sleep current\"]\nlow = 0.0057\nhigh = 0.0134\n",
         })
        EXPECT_NE(records::limits_id(parsed(other)), id) << other;
}

TEST(Limits, AFileThatCannotBeUsedIsRefusedWithItsLineAndReason) {
    // text is a std::string and not a char pointer because one case holds zero bytes: with the s
    // suffix the literal keeps its full length, where a pointer would end at the first zero.
    struct Case {
        std::string text;
        const char *error; // what the message holds after "limits.toml:"
    } cases[] = {
        {"name = \"x\"\n[TALK\nlow = 1\n", "limits.toml:2: "},
        {"name = \"x\"\n\n[IDLE]\nlow = 1\nhigh = 2\n", "limits.toml:3: unknown limit 'IDLE'"},
        {"[TALK]\nlow = 184\nhigh = 199\nwidth = 3\n",
         "limits.toml:4: unknown key 'width' in [TALK]"},
        {"[TALK]\nlow = 200\nhigh = 199\n", "limits.toml:1: [TALK] window 200 to 199 is empty"},
        {"[FULL]\nlow = 40\nhigh = 256\n",
         "limits.toml:3: [FULL] high 256 is outside what the stored byte can hold (0 to 255)"},
        {"[OFF]\nlow = -1\nhigh = 210\n",
         "limits.toml:2: [OFF] low -1 is outside what the stored byte can hold (0 to 255)"},
        {"[OFF]\nlow = 152.5\nhigh = 210\n",
         "limits.toml:2: [OFF] low 152.5 is not a whole number"},
        {"[OFF]\nlow = \"152\"\nhigh = 210\n", "limits.toml:2: [OFF] low is not a number"},
        {"[OFF]\nlow = 152\n", "limits.toml:1: [OFF] wants low and high"},
        {"[OFF]\nlow = 152\nhigh = 210\nunit = \"V\"\n",
         "limits.toml:4: [OFF] unit 'V' is not 'ADC'"},
        {"[\"sleep current\"]\nlow = 0.0135\nhigh = 0.0135\n",
         "limits.toml:1: [sleep current] window 0.0135 to 0.0135 is empty"},
        {"[\"sleep current\"]\nlow = 0.0057\nhigh = 1e38\n",
         "limits.toml:3: [sleep current] high 1e+38 is outside what the supply's reply can hold"},
        {"[\"sleep current\"]\nlow = nan\nhigh = 0.0135\n",
         "limits.toml:2: [sleep current] low is not a finite number"},
        {"[\"sleep current peak\"]\nlow = 0.03\nhigh = 1\n",
         "limits.toml:3: [sleep current peak] has a low bound only"},
        {"[TALK]\nlow = 184\nhigh = 190\nguard = 4\n",
         "limits.toml:4: [TALK] guard 4 covers the whole window"},
        {"[TALK]\nlow = 184\nhigh = 242\nguard = -1\n",
         "limits.toml:4: [TALK] guard is not a number of 0 or more"},
        {"TALK = 3\n", "limits.toml:1: 'TALK' is not a table"},
        {"name = 3.5\n", "limits.toml:1: name is not a text"},
        {"name = \"x\"\n[\0\0\0B]\nlow = 1\n"s, "limits.toml:2: control character 0x00"},
        {"name = \"x\x01\"\n", "limits.toml:1: control character 0x01"},
        {"[[/A\\K]# l\nwTohe stimits:e", "limits.toml:1: Error while parsing key"},
        {"# \xC6\xBB\n", "limits.toml:1: byte 0xC6 (a limits file is plain ASCII text)"},
        {"[TALK]\nlow = n\nhigh = 2\n", "limits.toml:2: "},
        {"[\"A\\nB\"]\nlow = 1\n", "limits.toml:1: unknown limit 'A\\x0AB'"},
    };
    for (const Case &c : cases) {
        // The set starts with a name that no case contains, so a refused parse that had already
        // written the name would show up in the last check.
        records::LimitSet set = records::builtin_limits();
        set.name = "untouched";
        std::string err;
        EXPECT_FALSE(records::parse_limits(c.text, "limits.toml", set, err)) << c.text;
        // A find that gives 0 means the message begins with the expected text; what follows is
        // free. A case such as "limits.toml:2: " therefore pins the line number alone and leaves
        // the wording to the parser.
        EXPECT_EQ(err.find(c.error), 0u) << c.text << "\n" << err;
        // The last case puts this to the test: its table name holds a line feed, which has to come
        // out as the four characters \x0A.
        EXPECT_EQ(err.find('\n'), std::string::npos) << err; // one line
        EXPECT_EQ(set.name, "untouched") << "nothing half-applied: " << c.text;
    }
    records::LimitSet set;
    std::string err;
    EXPECT_FALSE(records::read_limits_file("/nonexistent/limits.toml", set, err));
    EXPECT_EQ(err, "/nonexistent/limits.toml: cannot read: No such file or directory");
}

TEST(Limits, AGuardBandMarksThePassesNearABound) {
    // A pass is marginal when it lies less than the guard inside a bound. TALK: 184 + 3 = 187 and
    // 242 - 3 = 239 are the outermost plain passes, so 186 and 240 are marginal. Sleep current:
    // the plain passes lie between 0.0057 + 0.001 = 0.0067 and 0.0135 - 0.001 = 0.0125, so 0.006
    // and 0.013 are marginal. The peak has a low bound only: 0.035 is under 0.03 + 0.01, 0.05 is
    // clear of it.
    const records::LimitSet set =
        parsed("[TALK]\nlow = 184\nhigh = 242\nguard = 3\n[\"sleep current\"]\nlow = 0.0057\n"
               "high = 0.0135\nguard = 0.001\n[\"sleep current peak\"]\nlow = 0.03\nguard = "
               "0.01\n");
    // A value outside is not marginal, however near: 183 expects false twice. The bounds
    // themselves pass for the ADC windows (184, 242) but not for the sleep current, where 0.0057
    // is already outside. OFF is not in the text above, so it comes from the built-in set, without
    // a guard: 152 passes unmarked.
    struct Case {
        const char *limit;
        double value;
        bool inside, marginal;
    } cases[] = {
        {"TALK", 183, false, false},
        {"TALK", 184, true, true},
        {"TALK", 186, true, true},
        {"TALK", 187, true, false},
        {"TALK", 239, true, false},
        {"TALK", 240, true, true},
        {"TALK", 242, true, true},
        {"TALK", 243, false, false},
        {"OFF", 152, true, false},
        {"sleep current", 0.0057, false, false},
        {"sleep current", 0.006, true, true},
        {"sleep current", 0.0100, true, false},
        {"sleep current", 0.013, true, true},
        {"sleep current peak", 0.035, true, true},
        {"sleep current peak", 0.05, true, false},
    };
    for (const Case &c : cases) {
        const records::Limit *l = set.find(c.limit);
        ASSERT_NE(l, nullptr) << c.limit;
        EXPECT_EQ(records::inside(*l, c.value), c.inside) << c.limit << " " << c.value;
        EXPECT_EQ(records::marginal(*l, c.value), c.marginal) << c.limit << " " << c.value;
    }
}

// The 1000 characters are there for the block handling: SHA-256 works in blocks of 64 bytes, and
// 1000 = 15 * 64 + 40, so the state has to carry over fifteen full blocks and a padded rest. The
// two short texts fit into a single block, the empty one being padding alone.
TEST(Limits, Sha256OfKnownTexts) {
    EXPECT_EQ(records::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(records::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(records::sha256_hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

} // namespace
