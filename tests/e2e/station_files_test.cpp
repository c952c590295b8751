// The station's files and screen end to end: file names found as DOS finds them, the
// station's own files safe from the operator's saves, the configuration kept byte for byte and
// through a link, no debris of an error line after the message window, and what a line leaves
// for the next start.
#include "support/headless_station.h"
#include "support/png_snapshot.h"
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Keys from the main menu: the Battery menu, its item `down` rows below "initialize analog".
std::string battery_item(int down) {
    std::string k = "Esc\nRight\n"; // no configuration changes; the Battery drop-down
    for (int i = 0; i < down; ++i) k += "Down\n";
    return k + "Enter\n";
}
const char *const EXIT_FROM_BATTERY = "Left\nUp\nEnter\nEnter\n"; // PRODUCTION, EXIT, YES
constexpr int DOWNLOAD = 2, UPLOAD = 4;

// A configuration record with text fields that do not end inside their fields (bytes 89, 124
// and 127 not 0) and with the values the start-up dialog sets to 0 already 0.
std::string odd_record() {
    std::string b(129, '\0');
    for (int i = 10; i < 90; ++i) b[i] = 'L'; // lastfile, byte 89 included
    const unsigned char bcd[9] = {8, 0x5A, 0x02, 0x20, 0x98, 0x09, 0, 0, 0};
    for (int i = 0; i < 9; ++i) b[92 + 2 * i] = (char)bcd[i];
    b.replace(116, 9, "ABCDEFGHI"); // hardver, byte 124 included
    b.replace(125, 3, "32x");       // Lcd_cont, byte 127 included
    return b;
}

// The request packets of the trace ("02 0f 2e 09 ...").
std::vector<std::string> requests(const std::string &trace) {
    std::vector<std::string> v;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(" serial tx ");
        if (p != std::string::npos) v.push_back(line.substr(p + 11));
    }
    return v;
}

} // namespace

TEST(StationFilesE2E, ADownloadNamedAsTheConfigurationLeavesItUnchanged) {
    HeadlessStation st;
    write_file(st.dir.file("KVBZ730.CFG"), odd_record());
    ProcResult r =
        st.run(battery_item(DOWNLOAD) + "text:KVBZ730.CFG\nEnter\nEsc\n" + EXIT_FROM_BATTERY);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(read_file(st.dir.file("KVBZ730.CFG")), odd_record());
    EXPECT_NE(read_file(st.dir.file("screen.log")).find("Could not open KVBZ730.CFG"),
              std::string::npos);
}

// The limits file is the station's own too: a download named as it cannot replace it (the
// station would judge by the calibration data at its next start, or refuse to start).
TEST(StationFilesE2E, ADownloadNamedAsTheLimitsFileLeavesItUnchanged) {
    HeadlessStation st;
    const std::string limits = "[TALK]\nlow = 184\nhigh = 240\n";
    write_file(st.dir.file("limits.toml"), limits);
    ProcResult r =
        st.run(battery_item(DOWNLOAD) + "text:LIMITS.TOML\nEnter\nEsc\n" + EXIT_FROM_BATTERY);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(read_file(st.dir.file("limits.toml")), limits);
    EXPECT_NE(read_file(st.dir.file("screen.log")).find("Could not open LIMITS.TOML"),
              std::string::npos);
}

TEST(StationFilesE2E, TheConfigurationIsKeptByteForByteAndThroughItsLink) {
    HeadlessStation st;
    fs::create_directory(st.dir.file("shared"));
    write_file(st.dir.file("shared/station.cfg"), odd_record());
    fs::create_symlink("shared/station.cfg", st.dir.file("KVBZ730.CFG"));
    ProcResult r = st.run("Esc\nUp\nEnter\nEnter\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(fs::is_symlink(st.dir.file("KVBZ730.CFG")));
    EXPECT_EQ(read_file(st.dir.file("shared/station.cfg")), odd_record());
    EXPECT_FALSE(fs::exists(st.dir.file("shared/station.cfg.tmp")));
}

TEST(StationFilesE2E, AFileNameTypedInAnotherLetterCaseIsUploaded) {
    HeadlessStation st;
    write_file(st.dir.file("BATT2.CAL"),
               "! battery file from a DOS disk\nBatteryADC value\n0x11\n0x22\n0x33\n0x44\n"
               "0x55\n0x66\n0x77\n0x88\n");
    ProcResult r = st.run(battery_item(UPLOAD) + "text:batt2.cal\nEnter\nEsc\n" + EXIT_FROM_BATTERY,
                          {"--trace", st.dir.file("trace")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto req = requests(read_file(st.dir.file("trace")));
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].substr(0, 35), "02 0f 2e 09 11 22 33 44 55 66 77 88");
    EXPECT_FALSE(fs::exists(st.dir.file("batt2.cal"))) << "no second file of the same DOS name";
}

// Battery > Download data file, Esc in the name box: the error line's line feeds draw nothing
// outside the message window, so nothing of colour 10 (its body) is left once it has closed.
TEST(StationFilesE2E, AnErrorLineLeavesNoDebrisOutsideTheMessageWindow) {
    HeadlessStation st;
    ProcResult r = st.run(battery_item(DOWNLOAD) + "Esc\nEsc\n"); // the script ends: snapshot
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(read_file(st.dir.file("screen.log")).find("-- ERROR : Could not open  --"),
              std::string::npos);
    Snapshot shot;
    std::string error;
    ASSERT_TRUE(read_snapshot(st.dir.file("shot.png"), shot, error)) << error;
    int outside = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const bool window = x >= 94 && x <= 584 && y >= 160 && y <= 381;
            outside += !window && shot.at(x, y) == 10;
        }
    EXPECT_EQ(outside, 0);
}

// What a line leaves for the next start: the temporary file of a configuration save killed
// half-way, removed before anything else (here the start stops at a records box that waits
// for a key the script never gives, before the configuration is saved); a PC speaker named by
// its input device, which the station opens and sends its tones to.
TEST(StationFilesE2E, TheStartTakesWhatTheLineLeftBehind) {
    struct Case {
        const char *what;
        std::function<void(const TempDir &)> arrange;
        std::string keys;
        std::vector<std::string> (*args)(const TempDir &);
        std::function<void(const TempDir &)> expect;
    } cases[] = {
        {"a configuration save killed half-way",
         [](const TempDir &d) {
             write_file(d.file("KVBZ730.CFG.tmp"), std::string(64, 'x'));
             write_file(d.file("records.db"), "line 3 notes\n"); // refused with a waiting box
         },
         "", [](const TempDir &) { return std::vector<std::string>{}; },
         [](const TempDir &d) {
             EXPECT_FALSE(fs::exists(d.file("KVBZ730.CFG.tmp")));
             EXPECT_FALSE(fs::exists(d.file("KVBZ730.CFG"))) << "the start ended before its save";
             EXPECT_NE(
                 read_file(d.file("screen.log")).find(" records.db refused: no test records ! "),
                 std::string::npos);
         }},
        {"--sound pcspkr:DEVICE", [](const TempDir &d) { write_file(d.file("event-spkr"), ""); },
         "Esc\nUp\nEnter\nEnter\n", // no to the dialog; EXIT, YES
         [](const TempDir &d) {
             return std::vector<std::string>{"--sound", "pcspkr:" + d.file("event-spkr")};
         },
         [](const TempDir &d) {
             const std::string events = read_file(d.file("event-spkr"));
             ASSERT_FALSE(events.empty()) << "the speaker was silenced on its device";
             ASSERT_EQ(events.size() % sizeof(input_event), 0u);
             for (size_t at = 0; at < events.size(); at += sizeof(input_event)) {
                 input_event e;
                 std::memcpy(&e, events.data() + at, sizeof e);
                 EXPECT_EQ(e.type, EV_SND);
                 EXPECT_EQ(e.code, SND_TONE);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessStation st;
        c.arrange(st.dir);
        ProcResult r = st.run(c.keys, c.args(st.dir));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        c.expect(st.dir);
    }
}
