// Result directories, the day's file name and the eight-line battery records.
#include "platform/keys.h"
#include "procedures/result_files.h"
#include "support/file_size_limit.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// 15 March 1999, 12:34:56 UTC (a Monday).
constexpr int64_t MARCH_15_1999_MS = 921501296000LL;

// The first four bytes are printed under the 500mAh heading and the last four under the 1000mAh
// one, in the order OFF, TALK, IDLE, FULL. The halves are equal here; VersionAndBlockFields checks
// the order with distinct bytes.
const unsigned char BLOCK[8] = {160, 200, 200, 60, 160, 200, 200, 60};

// Runs the tests in a temporary directory, in UTC and from a fixed calendar moment, so that the
// expected file names and finish times hold in whatever time zone the machine is set to. TZ
// belongs to the whole process, so the old value is put back afterwards.
class ResultFilesTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        const char *tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied into a string, because the setenv below may invalidate what getenv returned.
        if (tz) old_tz_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        clock_.set_calendar_start(MARCH_15_1999_MS);
    }
    void TearDown() override {
        // An unset TZ is not the same as an empty one, so a variable that was absent before the
        // test is removed again.
        if (had_tz_)
            ::setenv("TZ", old_tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        StationTest::TearDown();
    }
    TempCwd cwd_;

  private:
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(ResultFilesTest, DirectoriesAndTheDaysFileBelowTheStartDirectory) {
    fs::create_directory("IMEI"); // one already there
    MAKEDIRFILE();
    EXPECT_EQ(fs::path(PATH), cwd_.dir());
    for (const char *d : RESULT_DIRS) EXPECT_TRUE(fs::is_directory(cwd_.dir() / d)) << d;
    // The name is B, then year, month and day in two digits each: 15 March 1999 gives B990315.RES.
    EXPECT_EQ(fs::path(RADBATWORKFILE), cwd_.dir() / "BATTERY" / "B990315.RES");
    EXPECT_EQ(fs::current_path(), cwd_.dir());
    EXPECT_FALSE(fs::exists(RADBATWORKFILE)) << "no file until the first record";

    // the name is fixed at start-up: past midnight the records still go to the start day's file
    clock_.advance(24LL * 3600 * 1000);
    WRITEBATTERYRESULTFILE(BLOCK, nullptr);
    EXPECT_TRUE(fs::exists(cwd_.dir() / "BATTERY" / "B990315.RES"));
    // The clock now stands at 16 March. The directories exist already from the first call, which
    // must not stop the second.
    MAKEDIRFILE(); // the next start-up day has a file of its own
    EXPECT_EQ(fs::path(RADBATWORKFILE).filename(), "B990316.RES");
}

TEST_F(ResultFilesTest, StartDirectoryOfAnyLength) {
    fs::path deep = cwd_.dir();
    // Six levels of 41 characters, slash included, make 246; "/BATTERY/B990315.RES" adds 20, so
    // the path passes 250 however short the temporary directory's own name is.
    for (int i = 0; i < 6; ++i) deep /= std::string(40, char('a' + i));
    fs::create_directories(deep);
    fs::current_path(deep);
    MAKEDIRFILE();
    ASSERT_GT(RADBATWORKFILE.size(), 250u);
    WRITEBATTERYRESULTFILE(BLOCK, reinterpret_cast<const unsigned char *>("MVT1.100"));
    EXPECT_NE(TempCwd::read(RADBATWORKFILE).find(" H/W version : MVT1.100\r\n"), std::string::npos);
    // Steps out of the deep tree, so that the test does not end with its working directory inside
    // it.
    fs::current_path(cwd_.dir());
}

TEST_F(ResultFilesTest, RecordOfEightLinesWithDosLineEnds) {
    MAKEDIRFILE();
    // Drops the pauses recorded so far, so that the list compared below holds those of one write.
    clock_.delays.clear();
    WRITEBATTERYRESULTFILE(BLOCK, reinterpret_cast<const unsigned char *>("MVT1.100"));
    EXPECT_EQ(clock_.delays, (std::vector<int64_t>{200, 200}));
    const std::string one =
        "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
        " Finish : Mon Mar 15 12:34:56 1999\r\n"
        " H/W version : MVT1.100\r\n"
        "-=-=-=-=-=-=-=-=-=-= Battery Cal Data(500mAh)  =-=-=-=-=-=-=-=-=-=-=-=\r\n"
        " OFF(3.3V): 160, TALK(3.5V): 200, IDLE(3.5V): 200, FULL(4.2V):  60\r\n"
        "-=-=-=-=-=-=-=-=-=-= Battery Cal Data(1000mAh) =-=-=-=-=-=-=-=-=-=-=-=\r\n"
        " OFF(3.3V): 160, TALK(3.5V): 200, IDLE(3.5V): 200, FULL(4.2V):  60\r\n"
        "-=-=-=-=-=-=-=-=-=-=-=-=-=-==-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n";
    EXPECT_EQ(TempCwd::read(RADBATWORKFILE), one);
    // a second record follows directly, with its own finish time
    clock_.advance(3600); // with the 400 ms of pauses of the first write
    WRITEBATTERYRESULTFILE(BLOCK, reinterpret_cast<const unsigned char *>("MVT1.100"));
    std::string two = one;
    // The clock began on a whole second, 12:34:56.000. The first write's 400 ms and the 3600 ms
    // advance make 4 s, hence 12:35:00. The second write's own 400 ms would not change the printed
    // second, wherever in the write the time is read.
    two.replace(two.find("12:34:56"), 8, "12:35:00");
    EXPECT_EQ(TempCwd::read(RADBATWORKFILE), one + two);
}

TEST_F(ResultFilesTest, TheDaysFileIsFoundInAnyLetterCase) {
    MAKEDIRFILE();
    // On a case-sensitive file system this is a different file from B990315.RES, so the record
    // reaches it only if the directory is searched without regard to case.
    const fs::path dos = fs::path(RADBATWORKFILE).parent_path() / "b990315.res";
    TempCwd::write(dos.string(), "earlier\r\n");
    WRITEBATTERYRESULTFILE(BLOCK, reinterpret_cast<const unsigned char *>("MVT1.100"));
    EXPECT_FALSE(fs::exists(RADBATWORKFILE)) << "no second file of the same DOS name";
    // rfind from position 0 matches at the very start or not at all: the earlier text is kept and
    // the record follows it directly.
    EXPECT_EQ(TempCwd::read(dos.string()).rfind("earlier\r\n-=-=", 0), 0u);
}

TEST_F(ResultFilesTest, VersionAndBlockFields) {
    // The version is right-aligned in at least four columns and cut at eight characters, so "V1"
    // gets two more blanks and an empty one prints four. Block bytes take three columns and are
    // unsigned: 255 must not come out as -1. A null line5 or line7 leaves that line unchecked.
    struct Case {
        const char *version; // null: none passed
        unsigned char block[8];
        const char *line3, *line5, *line7;
    } cases[] = {
        {"V1",
         {0, 1, 2, 3, 4, 5, 6, 7},
         " H/W version :   V1",
         " OFF(3.3V):   0, TALK(3.5V):   1, IDLE(3.5V):   2, FULL(4.2V):   3",
         " OFF(3.3V):   4, TALK(3.5V):   5, IDLE(3.5V):   6, FULL(4.2V):   7"},
        {"",
         {255, 128, 127, 99, 1, 10, 100, 200},
         " H/W version :     ",
         " OFF(3.3V): 255, TALK(3.5V): 128, IDLE(3.5V): 127, FULL(4.2V):  99",
         " OFF(3.3V):   1, TALK(3.5V):  10, IDLE(3.5V): 100, FULL(4.2V): 200"},
        {nullptr, {0}, " H/W version : (null)", nullptr, nullptr},
        // eight characters and no terminator: the ninth byte is not read
        {"ABCDEFGHIJ", {0}, " H/W version : ABCDEFGH", nullptr, nullptr},
        // the handset's line ends and control characters do not break the record's lines
        {"V1\r\nX\x1b\x7f", {0}, " H/W version : V1??X??", nullptr, nullptr},
    };
    // tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026; weekday 4 is
    // Thursday. The record prints these fields as given.
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 3, t.tm_wday = 4, t.tm_hour = 9;
    for (const Case &c : cases) {
        const std::string r =
            battery_record(c.block, reinterpret_cast<const unsigned char *>(c.version), t);
        std::vector<std::string> lines;
        // p stands at the start of the next line. Text left without a closing CR LF fails the
        // assertion, so the last line must be ended too.
        for (size_t p = 0; p < r.size();) {
            size_t e = r.find("\r\n", p);
            ASSERT_NE(e, std::string::npos);
            lines.push_back(r.substr(p, e - p));
            p = e + 2;
        }
        ASSERT_EQ(lines.size(), (size_t)BATTERY_RECORD_LINES);
        EXPECT_EQ(lines[1], " Finish : Thu Dec  3 09:00:00 2026") << "day in two columns";
        EXPECT_EQ(lines[2], c.line3);
        if (c.line5) {
            EXPECT_EQ(lines[4], c.line5);
        }
        if (c.line7) {
            EXPECT_EQ(lines[6], c.line7);
        }
        EXPECT_EQ(lines[0].size(), 72u);
        // The closing rule is one character longer than the opening one, and the record keeps that
        // difference.
        EXPECT_EQ(lines[7].size(), 73u);
    }
}

// Each case sets the path directly, without MAKEDIRFILE, so the directories are missing on
// purpose. The fourth path lies in the existing start directory: it opens, and the write then
// fails at the size limit.
TEST_F(ResultFilesTest, FileThatCannotBeOpenedOrWrittenIsReportedByName) {
    const std::string deep = std::string(60, 'd'); // a start directory deep in the tree
    struct Case {
        std::string path;
        const char *what;
        std::string shown; // the whole path when the box has room for it, else its tail
    } cases[] = {
        {(cwd_.dir() / "BATTERY" / "B990315.RES").string(), "Cannot open result file",
         "BATTERY/B990315.RES"},
        {(cwd_.dir() / "plain" / "B990315.RES").string(), "Cannot open result file",
         "plain/B990315.RES"},
        {"/dev/full", "Cannot open result file", " /dev/full: Invalid argument "}, // no file
        {(cwd_.dir() / "B990315.RES").string(), "Cannot write result file",
         "B990315.RES: File too large "}, // the disk is full
        {(cwd_.dir() / deep / "BATTERY" / "B990315.RES").string(), "Cannot open result file",
         " ...dd/BATTERY/B990315.RES: No such file or directory "},
        {"BATTERY/B990315.RES", "Cannot open result file", " BATTERY/B990315.RES: "},
    };
    TempCwd::write("plain", "a file where a directory should be");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        clear_texts();
        RADBATWORKFILE = c.path; // BATTERY was never made
        // Exactly one key is queued for the message box; the check below that the queue is empty
        // shows that the box took it.
        type({plat::KEY_ENTER});
        {
            FileSizeLimit full(100); // a record is some 600 bytes
            WRITEBATTERYRESULTFILE(BLOCK, nullptr);
        }
        // Ends at the last matching text, or stays null when no box was drawn.
        const DrawnText *box = nullptr;
        for (const DrawnText &t : texts())
            if (t.text.find(c.what) != std::string::npos) box = &t;
        ASSERT_NE(box, nullptr);
        EXPECT_NE(box->text.find(c.shown), std::string::npos) << "[" << box->text << "]";
        EXPECT_EQ(box->fg, 4);
        EXPECT_EQ(box->bg, 9);
        // on the screen, where the operator reads it
        EXPECT_GE(box->x, 0) << box->text;
        // A character is 8 pixels wide and the screen 640, so a message has room for 80 characters
        // at most. This is why the long path is shown as "..." and its tail.
        EXPECT_LE(box->x + 8 * (int)box->text.size(), 640) << box->text;
        EXPECT_TRUE(keys_.keys.empty()) << "the box waited for the key";
    }
    // A failed write must not create the missing directory itself.
    EXPECT_FALSE(fs::exists(cwd_.dir() / "BATTERY"));
    // The file was created by the open, then the write stopped at 100 bytes. Size 0 shows that the
    // part already written was taken back, so a later record would not follow a torn one.
    EXPECT_EQ(fs::file_size(cwd_.dir() / "B990315.RES"), 0u) << "no part of a record is left";
}

} // namespace
