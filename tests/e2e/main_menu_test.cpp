// The station as an operator meets it: started headless with a key script, through the main
// menu to the exit confirmation.
#include "support/headless_station.h"
#include <filesystem>
#include <gtest/gtest.h>

TEST(MainMenu, OpensOnTestModeAndExitsThroughTheConfirmation) {
    HeadlessStation st;
    // Start-up dialog: No to the configuration question; then Up to EXIT, Enter, Enter (YES).
    ProcResult r = st.run("Esc\nUp\nEnter\nEnter\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto log = st.log();
    std::string status = std::string("See the communicating PC with Mobile.") +
                         std::string(60 - 37, ' ') + "BCCH[ 0] TCH[ 0]";
    const LogLine *s = last_with(log, status);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, 10);
    EXPECT_EQ(s->y, 457);
    const LogLine *test_mode = last_with(log, " TEST  MODE ");
    ASSERT_NE(test_mode, nullptr);
    const LogLine *exit_item = last_with(log, " EXIT       ");
    ASSERT_NE(exit_item, nullptr);
    EXPECT_EQ(exit_item->fg, 15); // highlighted
    EXPECT_EQ(exit_item->bg, 0);
    const LogLine *q = last_with(log, " Are you sure Test Program exit ? ");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->x, 183);
    EXPECT_EQ(q->y, 221);
    EXPECT_FALSE(read_file(st.dir.file("shot.png")).empty());
    // the start-up made the result directories below the start directory
    for (const char *d : {"BATTERY", "IMEI", "BACKUP"})
        EXPECT_TRUE(std::filesystem::is_directory(st.dir.file(d))) << d;
}

TEST(MainMenu, NoOrEscInTheExitBoxReturnsToTheMenu) {
    HeadlessStation st;
    // NO: Right, Enter; then Esc; then a real exit.
    ProcResult r = st.run("Esc\nUp\nEnter\nRight\nEnter\nEnter\nEsc\nEnter\nEnter\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto log = st.log();
    int boxes = 0;
    for (auto &l : log) boxes += l.text == " Are you sure Test Program exit ? ";
    EXPECT_EQ(boxes, 3);
}

TEST(CommandLine, BadOptionsAndDevicesEndWithCodeTwoNamingThem) {
    struct Case {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"--scale", "zero"}, "--scale"},
        {{"--display", "vga"}, "--display"},
        {{"--handset", "/dev/null"}, "/dev/null"}, // a device path that is no tty
        // a transport text that cannot be parsed; a port beyond 65535 is not taken modulo 65536
        {{"--handset", "sim", "--bus", "scpi-tcp:127.0.0.1:70000"}, "127.0.0.1:70000"},
        {{"--handset", "tcp:127.0.0.1:112786"}, "112786"},
        {{"--handset", "sim", "--bus", "sim", "--jig", "tcp:127.0.0.1:0"}, "port '0'"},
        {{"--handset", "sim", "--bus", "sim", "--dir", "/no/such/dir"}, "/no/such/dir"},
        {{"--handset", "sim", "--bus", "sim", "--keys", "/no/such/keys"}, "/no/such/keys"},
    };
    for (const Case &c : cases) {
        ProcResult r = run_program(built_program("kvbstation"), c.args, 20);
        EXPECT_EQ(r.exit_code, 2) << c.names;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    }
}
