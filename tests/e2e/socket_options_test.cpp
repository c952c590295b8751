// A station's PC and socket on its command line: a socket number outside 1-99, or a PC name that
// is no printable UTF-8 text, is refused before the screen opens, naming the option.
#include "support/process.h"
#include <gtest/gtest.h>

TEST(SocketOptions, ABadSocketOrPcIsRefusedNamingTheOption) {
    struct Case {
        const char *option, *value, *message;
    };
    const Case cases[] = {
        {"--socket", "0", "option '--socket' wants the PC's socket number from 1 to 99, not '0'"},
        {"--socket", "100",
         "option '--socket' wants the PC's socket number from 1 to 99, not '100'"},
        {"--socket", "3x", "option '--socket' wants the PC's socket number from 1 to 99, not '3x'"},
        {"--socket", "-2", "option '--socket' wants the PC's socket number from 1 to 99, not '-2'"},
        {"--pc", "LINE3\tPC2", "option '--pc' wants printable text"},
        {"--pc", "LINE3-\xff", "option '--pc' wants UTF-8 text, not 'LINE3-\\xFF'"},
    };
    for (const Case &c : cases) {
        ProcResult r = run_program(
            built_program("kvbstation"),
            {"--display", "headless", "--handset", "sim", "--bus", "sim", c.option, c.value}, 20);
        EXPECT_EQ(r.exit_code, 2) << c.option << " " << c.value;
        EXPECT_NE(r.err.find(std::string("kvbstation: ") + c.message), std::string::npos)
            << c.option << " " << c.value << ": " << r.err;
    }
}
