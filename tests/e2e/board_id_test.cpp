// The board id end to end: kvbstation --board-id prompt on simulated equipment, the id typed by
// the key script as a scanner types it (with a Tab between its parts, which the field does not
// take) before the board test; the box on the screen log, the id in records.db as kvb-records
// lists, shows and exports it; and the option's bad values.
#include "support/headless_station.h"
#include "support/process.h"
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {
ProcResult kvb_records(const std::vector<std::string> &args) {
    return run_program(built_program("kvb-records"), args, 60);
}
} // namespace

TEST(BoardIdE2E, TheIdTypedBeforeTheBoardTestIsInItsRecord) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    // keep the configuration; B'D & BATT; the scanner's code and its Enter. The script ends
    // there: the station ends itself on the result window.
    write_file(dir.file("keys"), "Enter\nDown\nDown\nEnter\ntext:KVB-00\nTab\ntext:01234\nEnter\n");
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--demo", "--display", "headless", "--keys",
                                dir.file("keys"), "--screen-log", dir.file("screen.log"),
                                "--board-id", "prompt"},
                               120);
    ASSERT_EQ(r.exit_code, 1) << r.err;
    const std::vector<LogLine> log = parse_log(read_file(dir.file("screen.log")));
    const LogLine *prompt = last_with(log, " Board S/N : ");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ((std::vector<int>{prompt->x, prompt->y, prompt->fg, prompt->bg}),
              (std::vector<int>{272, 235, 15, 4}));
    EXPECT_LT(index_of(log, " Board S/N : "), index_of(log, " Wait Reset Power...  "));
    ASSERT_NE(last_with(log, "B'd Test Result"), nullptr);

    const std::string db = dir.file("records.db");
    ProcResult l = kvb_records({"--db", db, "list", "--board", "KVB-0001234"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), 2) << l.out; // heading and the run
    const size_t at = l.out.find('\n') + 1;
    const std::string uuid = l.out.substr(at, 36);
    EXPECT_NE(l.out.find("board test"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("pass"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  KVB-0001234  "), std::string::npos) << l.out;

    ProcResult none = kvb_records({"--db", db, "list", "--board", "KVB-00"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1) << none.out;

    ProcResult s = kvb_records({"--db", db, "show", uuid});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_NE(s.out.find("board id   KVB-0001234\n"), std::string::npos) << s.out;
    ProcResult e =
        kvb_records({"--db", db, "export", "--format", "jsonl", "--board", "KVB-0001234"});
    EXPECT_EQ(e.exit_code, 0) << e.err;
    EXPECT_NE(e.out.find("\"uuid\":\"" + uuid + "\""), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\"board_id\":\"KVB-0001234\""), std::string::npos) << e.out;
}

TEST(BoardIdE2E, TheOptionTakesPromptOrNoneAndHelpNamesIt) {
    for (const char *bad : {"always", "PROMPT"}) {
        ProcResult r = run_program(built_program("kvbstation"),
                                   {"--handset", "sim", "--bus", "sim", "--board-id", bad}, 20);
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_NE(r.err.find("option '--board-id' wants prompt or none"), std::string::npos)
            << r.err;
    }
    ProcResult h = run_program(built_program("kvbstation"), {"--help"}, 20);
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_NE(h.out.find("--board-id prompt|none"), std::string::npos) << h.out;
    ProcResult k = kvb_records({"--help"});
    EXPECT_NE(k.out.find("--board ID"), std::string::npos) << k.out;
}
