// The Battery menu end to end against the simulated handset: download the battery block to a
// file, upload the file again, type a block in, and the item that sends nothing.
#include "support/process.h"
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The request packets the station sent, as hex text lines of the trace ("02 0f 2e 09 ...").
std::vector<std::string> requests(const std::string &trace) {
    std::vector<std::string> v;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find(" serial tx ");
        if (p != std::string::npos) v.push_back(line.substr(p + 11));
    }
    return v;
}

std::string packet_hex(std::vector<unsigned> bytes) {
    unsigned sum = 0;
    for (unsigned b : bytes) sum += b;
    bytes.push_back(~sum & 0xFF);
    std::string s;
    char b[4];
    for (unsigned x : bytes) {
        std::snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

} // namespace

TEST(BatteryMenuE2E, DownloadUploadTypeInAndTheSilentItem) {
    TempDir dir;
    const std::string keys = "Esc\n"        // no configuration changes
                             "Right\n"      // Battery menu, "initialize analog"
                             "Down\nDown\n" // "Download data file"
                             "Enter\n"
                             "text:BATT1.CAL\nEnter\n" // the file name for the received block
                             "Esc\n"                   // close the log
                             "Down\nDown\n"            // "Upload data file"
                             "Enter\n"
                             "text:BATT1.CAL\nEnter\n"
                             "Esc\n"
                             "Up\n" // "batt data input"
                             "Enter\n"
                             "text:300\nEnter\ntext:1\nEnter\ntext:2\nEnter\ntext:3\nEnter\n"
                             "text:4\nEnter\ntext:5\nEnter\ntext:6\nEnter\ntext:511\nEnter\n"
                             "Esc\n"
                             "Down\nDown\n" // "TA state read": nothing is sent
                             "Enter\n"
                             "Left\nUp\nEnter\nEnter\n"; // PRODUCTION, EXIT, YES
    write_file(dir.file("keys"), keys);
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--display", "headless", "--keys",
                                dir.file("keys"), "--handset", "sim", "--bus", "sim", "--trace",
                                dir.file("trace"), "--screen-log", dir.file("screen.log")},
                               60);
    ASSERT_EQ(r.exit_code, 1) << r.err;

    // The simulated handset's stored block, as written to the file.
    std::string file = read_file(dir.file("BATT1.CAL"));
    EXPECT_NE(file.find("BatteryADC value\n0xA0\n0xC8\n0xC8\n0x3C\n0xA0\n0xC8\n0xC8\n0x3C\n"),
              std::string::npos)
        << file;

    auto req = requests(read_file(dir.file("trace")));
    ASSERT_EQ(req.size(), 3u) << "download, upload, typed block; TA state read sends nothing";
    EXPECT_EQ(req[0].substr(0, 11), "02 0f 2d 09"); // 8 payload bytes
    EXPECT_EQ(req[1],
              packet_hex({0x02, 0x0F, 0x2E, 0x09, 0xA0, 0xC8, 0xC8, 0x3C, 0xA0, 0xC8, 0xC8, 0x3C}));
    // 300 and 511 are sent as their low bytes.
    EXPECT_EQ(req[2], packet_hex({0x02, 0x0F, 0x2E, 0x09, 0x2C, 1, 2, 3, 4, 5, 6, 0xFF}));

    std::string screen = read_file(dir.file("screen.log"));
    EXPECT_NE(screen.find("Sending battery calibration data file to handset"), std::string::npos);
    EXPECT_NE(screen.find("COMMAND: STORE BATT CAL DATA"), std::string::npos);
}
