/*
 * Saves and loads the eight-byte battery calibration block as a text file, driving both routines
 * by queued keystrokes inside a temporary current directory. A file name must be typed before the
 * routine is called, because the routine reads it from the key queue. Outcomes are taken from the
 * return value, the block with its length, and MSG_BUFF, which receives both the saved values and
 * error text. That buffer is shared, so tests empty it between calls whose text they compare.
 */
#include "platform/dos_files.h"
#include "platform/keys.h"
#include "procedures/calfiles.h"
#include "support/file_size_limit.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include "ui/msgtext.h"
#include <algorithm>
#include <sys/stat.h>

namespace {

using Lines = std::vector<std::string>;

class BatteryFileTest : public StationTest {
  protected:
    void name(const std::string &n) {
        type_text(n);
        type({plat::KEY_ENTER});
    }
    // Types the name first, so a test must not call name() as well. The 0xEE fill makes an
    // untouched byte differ from a stored zero, and the length starts at 0 so that a failed read
    // can be seen to leave it there.
    unsigned char parse(const std::string &file) {
        name(file);
        block.assign(8, 0xEE);
        length = 0;
        return PARSE_BATT_CALIBRATION_DATA_FILE(block.data(), &length, (unsigned char *)MSG_BUFF);
    }
    std::vector<uint8_t> block;
    unsigned char length = 0;
    TempCwd cwd_;
};

// Builds the comment header, the tag line and one line per entry without checking the entries, so
// a caller can slip in a comment, a malformed number or too few values.
std::string battery_file(const std::vector<std::string> &values) {
    std::string text =
        "! -----\n! EEPROM Battery calibration data file (b.cal)\n\nBatteryADC value\n";
    for (const std::string &v : values) text += v + "\n";
    return text;
}

TEST_F(BatteryFileTest, WrittenFileReadsBack) {
    std::vector<uint8_t> data = {0x2C, 0x81, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40};
    name("batt1.cal");
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    EXPECT_TRUE(drawn("Enter filename for calibration data"));
    EXPECT_EQ(tesths::lines_of(MSG_BUFF),
              (Lines{"batt_adc[00]:0x2C\n", "batt_adc[01]:0x81\n", "batt_adc[02]:0x00\n",
                     "batt_adc[03]:0xFF\n", "batt_adc[04]:0x10\n", "batt_adc[05]:0x20\n",
                     "batt_adc[06]:0x30\n", "batt_adc[07]:0x40\n"}));

    const std::string text = TempCwd::read("batt1.cal");
    const std::string hyphens = "! " + std::string(66, '-') + "\n";
    ASSERT_EQ(text.rfind(hyphens + "! EEPROM Battery calibration data file (batt1.cal)\n"
                                   "! Created by FT utility on ",
                         0),
              0u);
    // The calendar text's own line feed ends the "Created" line; no empty line follows.
    const size_t calendar = text.find("utility on ") + 11;
    const size_t created_end = text.find('\n', calendar);
    EXPECT_EQ(created_end - calendar, 24u);
    EXPECT_EQ(text.substr(created_end + 1),
              hyphens + "\nBatteryADC value\n0x2C\n0x81\n0x00\n0xFF\n0x10\n0x20\n0x30\n0x40\n");

    // The save left eight value lines here; emptying the buffer lets the last check prove that a
    // successful read adds no text.
    MSG_BUFF[0] = 0;
    ASSERT_EQ(parse("batt1.cal"), 1);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(block, data);
    EXPECT_STREQ(MSG_BUFF, "");
}

TEST_F(BatteryFileTest, ValuesKeepTheirLowEightBits) {
    // Values are read as hexadecimal with or without the prefix and cut to a byte: 0x1A5 gives
    // 0xA5, and 100 is 0x100, which gives 0x00. The comment line is skipped, so nine entries fill
    // exactly eight bytes.
    TempCwd::write("b.cal", battery_file({"0x1A5", "0x2FF", "100", "0x0", "# note", "0xabc", "7",
                                          "0x8", "0x109"}));
    ASSERT_EQ(parse("b.cal"), 1);
    EXPECT_EQ(block, (std::vector<uint8_t>{0xA5, 0xFF, 0x00, 0x00, 0xBC, 0x07, 0x08, 0x09}));
}

TEST_F(BatteryFileTest, ShortBlockIsRefused) {
    std::vector<uint8_t> data(8, 1);
    // No name is typed: seven bytes is one too few, and the length has to be refused before the
    // file-name box is drawn.
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 7, (unsigned char *)MSG_BUFF);
    EXPECT_STREQ(MSG_BUFF, "-- ERROR : Invalid downlink data length --\n\n");
    EXPECT_FALSE(drawn("Enter filename for calibration data"));
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.dir()));
}

TEST_F(BatteryFileTest, NamesOutsideTheStartDirectoryAreRefused) {
    std::filesystem::create_directory("sub");
    // This file is valid and present, so when reading sub/b.cal fails the cause is the path in the
    // name.
    TempCwd::write("sub/b.cal", battery_file({"1", "2", "3", "4", "5", "6", "7", "8"}));
    std::vector<uint8_t> data(8, 1);
    // Both kinds of slash are refused, and a..b shows that two dots are refused even inside a
    // plain name.
    for (const std::string n : {"../b.cal", "sub/b.cal", "sub\\b.cal", "..", "a..b"}) {
        MSG_BUFF[0] = 0;
        name(n);
        SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
        EXPECT_EQ(std::string(MSG_BUFF), "-- ERROR : Could not open " + n + " --\n\n");
        MSG_BUFF[0] = 0;
        EXPECT_EQ(parse(n), 0) << n;
        EXPECT_EQ(std::string(MSG_BUFF), "-- ERROR : Could not open " + n + " --\n\n");
    }
    EXPECT_FALSE(std::filesystem::exists(cwd_.dir().parent_path() / "b.cal"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1); // only sub/
}

TEST_F(BatteryFileTest, FileNameIsAtMostTwelveCharacters) {
    std::vector<uint8_t> data(8, 3);
    // Of the 15 characters typed, the last three are dropped, leaving an eight-character name, the
    // dot and a three-character extension.
    name("abcdefgh.calXYZ"); // the box takes 12 characters
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    EXPECT_TRUE(std::filesystem::exists("abcdefgh.cal"));
}

struct BadBatteryFile {
    const char *name;
    std::string text;
    Lines lines;
};

class BadBatteryFileTest : public BatteryFileTest,
                           public ::testing::WithParamInterface<BadBatteryFile> {};

TEST_P(BadBatteryFileTest, FailsWithItsLines) {
    TempCwd::write("b.cal", GetParam().text);
    EXPECT_EQ(parse("b.cal"), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(tesths::lines_of(MSG_BUFF), GetParam().lines);
}

// CutShort runs out of lines when the fourth value is wanted, so the line read fails and not the
// number parse. ValueLineTooLong would be 1 as a number, but an overlong line is handed on as
// empty text and so holds no value. 0x1FFFFFFFF needs 33 bits. The wrong tag differs from the
// right one only by a blank.
INSTANTIATE_TEST_SUITE_P(
    Damage, BadBatteryFileTest,
    ::testing::Values(
        BadBatteryFile{"ValueMissing",
                       battery_file({"1", "2", "3", "x4", "5", "6", "7", "8"}),
                       {"-- ERROR : Could not parse Battery ADC table data ..."}},
        BadBatteryFile{"CutShort",
                       battery_file({"1", "2", "3"}),
                       {"--ERROR : Could not read data line from calibratio..."}},
        BadBatteryFile{
            "ValueLineTooLong",
            battery_file({"1", "2", "3", "0x" + std::string(200, '0') + "1", "5", "6", "7", "8"}),
            {"-- ERROR : Could not parse Battery ADC table data ..."}},
        BadBatteryFile{"NumberOutOfRange",
                       battery_file({"1", "2", "0x1FFFFFFFF", "4", "5", "6", "7", "8"}),
                       {"-- ERROR : Could not parse Battery ADC table data ..."}},
        BadBatteryFile{"WrongTag",
                       "! header\nBattery ADC value\n1\n",
                       {"ERROR : Expecting 'BatteryADC' found 'Battery ADC ..."}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BatteryFileTest, ValuesUpToThirtyTwoBitsAreNumbersLargerOnesAreNot) {
    struct Case {
        const char *value;
        // Also selects the expected text: nothing on success, the parse error on failure. FFFFFFFF
        // just fits 32 bits and is cut to the byte 0xFF; 0x100000000 is the first number that does
        // not fit.
        unsigned char result;
    } const cases[] = {
        {"0xFFFFFFFF", 1}, {"FFFFFFFF", 1}, {"0x100000000", 0}, {"FFFFFFFFFFFFFFFFFFFF", 0}};
    for (const Case &c : cases) {
        TempCwd::write("b.cal", battery_file({c.value, "2", "3", "4", "5", "6", "7", "8"}));
        MSG_BUFF[0] = 0;
        EXPECT_EQ(parse("b.cal"), c.result) << c.value;
        const Lines error = {"-- ERROR : Could not parse Battery ADC table data ..."};
        EXPECT_EQ(tesths::lines_of(MSG_BUFF), c.result ? Lines{} : error) << c.value;
        if (c.result) {
            EXPECT_EQ(block[0], 0xFF) << c.value;
        }
    }
}

TEST_F(BatteryFileTest, NamesAreFoundInAnyLetterCaseAndNewFilesTakeTheTypedName) {
    TempCwd::write("BATT2.CAL", battery_file({"1", "2", "3", "4", "5", "6", "7", "8"}));
    ASSERT_EQ(parse("batt2.cal"), 1);
    EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    std::vector<uint8_t> data(8, 9);
    name("Batt2.cal"); // overwrites the file DOS would find
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    // No file matches this name in any letter case, so one is created with the typed spelling;
    // Batt2.cal above reused BATT2.CAL instead of adding a second entry.
    name("New.Cal");
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator("."))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BATT2.CAL", "New.Cal"}));
    ASSERT_EQ(parse("BATT2.CAL"), 1);
    EXPECT_EQ(block, data);
}

TEST_F(BatteryFileTest, TheStationsOwnFilesAndTheDefaultCalibrationFileAreNotWrittenOver) {
    // def.cal is not registered here and is still refused below, so its protection does not depend
    // on this list.
    for (const char *own : {"KVBZ730.CFG", "KVBZ730.CFG.tmp", "KVB.HLP"})
        plat::add_station_file(own); // as the station does at start
    const std::string keep = "not a battery file";
    for (const char *n : {"KVBZ730.CFG", "kvbz730.cfg", "KVB.HLP", "kvb.hlp", "def.cal", "DEF.CAL"})
        TempCwd::write(n, keep);
    std::vector<uint8_t> data(8, 5);
    // Kvbz730.Cfg and Def.Cal match no existing spelling exactly, so the refusal has to ignore
    // letter case.
    for (const char *n :
         {"KVBZ730.CFG", "Kvbz730.Cfg", "KVB.HLP", "def.cal", "DEF.CAL", "Def.Cal"}) {
        MSG_BUFF[0] = 0;
        name(n);
        SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
        EXPECT_EQ(std::string(MSG_BUFF), std::string("-- ERROR : Could not open ") + n + " --\n\n");
    }
    for (const char *n : {"KVBZ730.CFG", "kvbz730.cfg", "KVB.HLP", "kvb.hlp", "def.cal", "DEF.CAL"})
        EXPECT_EQ(TempCwd::read(n), keep) << n;
    MSG_BUFF[0] = 0;
    name("other.cal"); // every other name as before
    SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    EXPECT_EQ(tesths::lines_of(MSG_BUFF).size(), 8u);
}

TEST_F(BatteryFileTest, AFailedWriteLeavesNoFileAndIsReportedAboveTheValues) {
    std::vector<uint8_t> data(8, 0x42);
    name("BATT2.CAL");
    {
        // The limit falls in the second header line: the hyphen line takes 69 bytes and the next
        // one 51. The inner scope ends the limit before the checks run.
        FileSizeLimit full(100); // the disk is full after 100 bytes
        SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
    }
    const Lines lines = tesths::lines_of(MSG_BUFF);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "-- ERROR : Could not write BATT2.CAL --\n\n");
    EXPECT_EQ(lines[1], "batt_adc[00]:0x42\n"); // the values received are still shown
    // The part written before the failure must have been removed.
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.dir()));
}

TEST_F(BatteryFileTest, AFifoOrADirectoryIsNoCalibrationFile) {
    ASSERT_EQ(mkfifo("FIFO.CAL", 0600), 0); // opening it would wait for a writer
    std::filesystem::create_directory("DIR.CAL");
    // fifo.cal reaches FIFO.CAL through the lookup that ignores letter case, so the file type has
    // to be checked on the entry found, not only on the typed name.
    for (const char *n : {"FIFO.CAL", "fifo.cal", "DIR.CAL"}) {
        MSG_BUFF[0] = 0;
        EXPECT_EQ(parse(n), 0) << n;
        EXPECT_EQ(std::string(MSG_BUFF), std::string("-- ERROR : Could not open ") + n + " --\n\n");
        std::vector<uint8_t> data(8, 1);
        MSG_BUFF[0] = 0;
        name(n);
        SAVE_BATT_CALIBRATION_DATA_FILE(data.data(), 8, (unsigned char *)MSG_BUFF);
        EXPECT_EQ(std::string(MSG_BUFF), std::string("-- ERROR : Could not open ") + n + " --\n\n");
    }
}

TEST_F(BatteryFileTest, MissingFileIsReported) {
    EXPECT_EQ(parse("none.cal"), 0);
    EXPECT_STREQ(MSG_BUFF, "-- ERROR : Could not open none.cal --\n\n");
}

} // namespace
