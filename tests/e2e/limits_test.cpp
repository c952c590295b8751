// The station's limits from a file, end to end: a file that cannot be used refuses the start with
// one line naming its line and reason; a narrower TALK window fails a board test that passes by
// default; the start directory's limits.toml with a guard band records the marginal pass; the
// records name the set each run was judged by and keep its text.
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

// The start-up dialog of a fresh configuration: modify it, keep the hardware version, no
// robot, the power supply in use, the rest as they are, the HP6632.
const char *const STARTUP = "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n";
const char *const BOARD_TEST_ITEM = "Down\nDown\nEnter\n";

ProcResult records_tool(const std::vector<std::string> &args) {
    return run_program(built_program("kvb-records"), args, 60);
}

// One board test on the simulated handset (its TALK reading is 200) with the options given;
// the uuid of its run.
std::string board_test(TempDir &dir, const std::vector<std::string> &options, ProcResult &st) {
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    write_file(dir.file("keys"), std::string(STARTUP) + BOARD_TEST_ITEM);
    std::vector<std::string> args = {
        "--dir",     dir.path, "--display", "headless", "--keys",       dir.file("keys"),
        "--handset", "sim",    "--bus",     "sim",      "--screen-log", dir.file("screen.log")};
    args.insert(args.end(), options.begin(), options.end());
    st = run_program(built_program("kvbstation"), args, 180);
    EXPECT_EQ(st.exit_code, 1) << st.err;
    ProcResult l = records_tool({"--db", dir.file("records.db"), "list"});
    std::istringstream in(l.out);
    std::string heading, line;
    std::getline(in, heading);
    std::getline(in, line);
    return line.size() >= 36 ? line.substr(0, 36) : "";
}

TEST(LimitsE2E, AFileThatCannotBeUsedRefusesTheStartWithItsLineAndReason) {
    TempDir dir;
    struct Case {
        const char *text; // null: no file there
        const char *said; // after "kvbstation: FILE"
    } cases[] = {
        {nullptr, ": cannot read: No such file or directory"},
        {"[TALK]\nlow = 184\nhigh = 199\n[IDLE]\nlow = 1\nhigh = 2\n", ":4: unknown limit 'IDLE'"},
        {"[TALK]\nlow = 199\nhigh = 184\n", ":1: [TALK] window 199 to 184 is empty"},
        {"[OFF]\nlow = 152\nhigh = 300\n",
         ":3: [OFF] high 300 is outside what the stored byte can hold (0 to 255)"},
        {"name = \"x\"\n[FULL\n", ":2: "},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string file = dir.file("limits-" + std::to_string(n++) + ".toml");
        if (c.text) write_file(file, c.text);
        ProcResult r = run_program(built_program("kvbstation"),
                                   {"--dir", dir.path, "--display", "headless", "--handset", "sim",
                                    "--bus", "sim", "--limits", file},
                                   60);
        EXPECT_EQ(r.exit_code, 2) << file << ": " << r.err;
        const std::string want = "kvbstation: " + file + c.said;
        EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
    // the start directory's own file is checked as well
    write_file(dir.file("limits.toml"), "[TALK]\nlow = 184\nhigh = 199\nspan = 3\n");
    ProcResult r = run_program(
        built_program("kvbstation"),
        {"--dir", dir.path, "--display", "headless", "--handset", "sim", "--bus", "sim"}, 60);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "kvbstation: limits.toml:4: unknown key 'span' in [TALK] (low, high, unit, "
                     "guard)\n");
}

TEST(LimitsE2E, ANarrowerTalkWindowFailsABoardTestThatPassesByDefault) {
    TempDir plain, narrow;
    ProcResult st;
    const std::string passed = board_test(plain, {}, st);
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(st.err, "") << "the built-in limits: nothing said";
    ProcResult p = records_tool({"--db", plain.file("records.db"), "show", passed});
    EXPECT_NE(p.out.find("verdict    pass"), std::string::npos) << p.out;
    const std::regex BUILT_IN(
        R"(\nlimit set  ([0-9a-f]{64}) \(KVB-Z730 main board, revision 1\)\n)");
    std::smatch built_in;
    ASSERT_TRUE(std::regex_search(p.out, built_in, BUILT_IN)) << p.out;

    write_file(narrow.file("narrow.toml"),
               "name = \"line 3 rev B\"\nrevision = \"2\"\n[TALK]\nlow = 184\nhigh = 199\n");
    const std::string failed = board_test(narrow, {"--limits", narrow.file("narrow.toml")}, st);
    ASSERT_FALSE(failed.empty());
    const std::regex SAID(R"(^kvbstation: limits 'line 3 rev B' revision 2 \(set ([0-9a-f]{12})\) )"
                          R"(from .*narrow\.toml\n$)");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(st.err, said, SAID)) << st.err;
    ProcResult f = records_tool({"--db", narrow.file("records.db"), "show", failed});
    EXPECT_NE(f.out.find("verdict    fail"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("limit set  " + said[1].str()), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find(built_in[1].str()), std::string::npos) << f.out;
    const std::regex TALK(R"(  1  Battery ADC TALK \(3\.5 V\) +200 ADC  \[184 \.\. 199\]  fail\n)");
    EXPECT_TRUE(std::regex_search(f.out, TALK)) << f.out;
    // the operator saw the TALK window's failure box
    EXPECT_NE(read_file(narrow.file("screen.log")).find("FAIL.. TALK 570mAh SPEC out..."),
              std::string::npos);
    // the set's text is kept: printed from the records by its id, and listed with its station
    ProcResult l = records_tool({"--db", narrow.file("records.db"), "limits", said[1].str()});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(l.out.find("[\"TALK\"]\nlow = 184\nhigh = 199\nunit = \"ADC\"\n"), std::string::npos)
        << l.out;
    ProcResult all = records_tool({"--db", narrow.file("records.db"), "limits"});
    EXPECT_NE(all.out.find(" line 3 rev B, revision 2\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(", 1 runs\n"), std::string::npos) << all.out;
}

TEST(LimitsE2E, TheStartDirectorysLimitsWithAGuardBandMarkAMarginalPass) {
    TempDir dir;
    // TALK reads 200: inside 184 .. 242, within 20 of its low bound
    write_file(dir.file("limits.toml"), "[TALK]\nlow = 184\nhigh = 242\nguard = 20\n");
    ProcResult st;
    const std::string uuid = board_test(dir, {}, st);
    ASSERT_FALSE(uuid.empty());
    EXPECT_NE(st.err.find(" from limits.toml\n"), std::string::npos) << st.err;
    ProcResult s = records_tool({"--db", dir.file("records.db"), "show", uuid});
    EXPECT_NE(s.out.find("verdict    pass"), std::string::npos) << s.out;
    const std::regex TALK(
        R"(  1  Battery ADC TALK \(3\.5 V\) +200 ADC  \[184 \.\. 242\]  pass \(marginal\)\n)");
    EXPECT_TRUE(std::regex_search(s.out, TALK)) << s.out;
    const std::regex OFF(
        R"(  1  Battery ADC OFF \(3\.3 V\) +[0-9]+ ADC  \[152 \.\. 210\]  pass\n)");
    EXPECT_TRUE(std::regex_search(s.out, OFF)) << s.out;
}

} // namespace
