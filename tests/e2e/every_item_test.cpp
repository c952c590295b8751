// The whole station on simulated equipment, driven by one key script through every item of
// the main menu once and out through EXIT.
#include "support/headless_station.h"
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// What each item leaves in the screen log, in the order the script runs them.
struct ItemMark {
    const char *item;
    const char *text; // a text the item's handler draws
};

const ItemMark MARKS[] = {
    {"start-up dialog", "  Power supply  "},
    {" TEST  MODE ", "COMMAND: Verify handset present                        "},
    {" RESET MOB. ", " Power Supply on/off "},
    {" B'D & BATT ", "B'd Test Result"},
    {" B'D & BATT ", "Hit the any key ! "},
    {" HELP       ", "   UP/PGUP        DOWN/PGDN        ESC"},
    {" initialize analog  ", "COMMAND: Initialize analog command                     "},
    {" ADC value read     ", "COMMAND: READ BATT ADC                                 "},
    {" Download data file ", "BATT1.CAL   "},
    {" batt data input    ", "Enter update battery field batt_adc[7])"},
    {" Upload data file   ", "BATT1.CAL   "},
    {" Battery Cal Only   ", "Battery Cal Result"},
    {" Manual Battery Cal ", " Chang to Power Supply 3.3 Volt"},
    {" Manual Battery Cal ", " Chang to Power Supply 4.2 Volt"},
    {" Manual Battery Cal ", " Battery Cal All Done..."},
    {" Country       ", "  Other   Country     "},
    {" Country       ", "KVB-Z510,Z520 B'd Test PGM Ver 2.11 Germany (D1) "},
    {" Input H/W     ", " Input The H/W version"},
    {" Sleep Curr    ", "insert set "},
    {" Sleep Curr    ", "Sleep Current Test"},
    {" Sleep Curr    ", "Hit the any key ! "},
    {" B'd LCA off   ", " Do you want to BoardTest flag change? "},
    {" LCD contrast  ", "Input LCD contrast"},
    {" Write H/W ver ", " Write H/W version : Success !!! "},
    {" EXIT       ", " Are you sure Test Program exit ? "},
};

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(EveryItem, OneKeyScriptRunsEachMenuItemOnceAndEndsThroughExit) {
    HeadlessStation st;
    write_file(st.dir.file("KVB.HLP"), read_text(KVB_SOURCE_DIR "/data/KVB.HLP"));
    write_file(st.dir.file("def.cal"), read_text(KVB_SOURCE_DIR "/data/def.cal"));
    const std::string keys = read_text(KVB_SOURCE_DIR "/data/every_item.keys");
    ASSERT_FALSE(keys.empty());
    ProcResult r = st.run(keys, {"--bus", "sim:current=0.008,baseline=0.0015"}, 240);
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<LogLine> log = st.log();
    size_t at = 0;
    for (const ItemMark &m : MARKS) {
        const size_t found = index_of(log, m.text, at);
        ASSERT_LT(found, log.size()) << m.item << ": \"" << m.text << "\" not drawn in order";
        at = found;
    }
    // the exit box was the last thing drawn: the program ended through EXIT, not at the end
    // of the script
    EXPECT_EQ(index_of(log, " Are you sure Test Program exit ? "), at);
    for (size_t i = at + 1; i < log.size(); ++i)
        EXPECT_TRUE(log[i].text == "YES" || log[i].text == "NO") << log[i].text;

    // what the items left behind
    const std::string cfg = read_file(st.dir.file("KVBZ730.CFG"));
    ASSERT_EQ(cfg.size(), 129u);
    EXPECT_EQ(cfg.substr(116, 4), std::string("HW2\0", 4));
    EXPECT_EQ(cfg.substr(125, 3), std::string("45\0", 3));
    EXPECT_EQ(cfg[8], 1); // Germany (D1)
    EXPECT_EQ(cfg[0], 1); // the power supply, chosen at start-up
    const std::string sleep_log = read_file(st.dir.file("S_cur.dat"));
    size_t lines = 0, ok = 0;
    for (size_t p = 0; (p = sleep_log.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    for (size_t p = 0; (p = sleep_log.find("  [OK]\r\n", p)) != std::string::npos; ++p) ++ok;
    EXPECT_EQ(lines, 13u);
    EXPECT_EQ(ok, 10u); // 8 mA less the 1.5 mA baseline and the 5 mA offset: about 11.5 mA
    EXPECT_FALSE(read_file(st.dir.file("BATT1.CAL")).empty());
    // the board test, Battery Cal Only and Manual Battery Cal each left a record of 8 lines
    size_t records = 0;
    for (const auto &e : std::filesystem::directory_iterator(st.dir.file("BATTERY"))) {
        const std::string day = read_file(e.path().string());
        for (size_t p = 0; (p = day.find(" Finish : ", p)) != std::string::npos; ++p) ++records;
    }
    EXPECT_EQ(records, 3u);
}
