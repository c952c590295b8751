/*
 * Runs MAKESAMELEN in place on a table of short strings and compares the padded result, then
 * checks that the buffer beyond it was left alone. The fill byte 0x5A marks what was not written.
 */
#include "ui/menus.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(MakeSameLen, PadsToTheWidthAndDropsAFinalLineFeed) {
    struct Case {
        const char *in;
        int len;
        std::string out;
    } cases[] = {
        {"abc\n", 10, "abc" + std::string(6, ' ')}, // a line feed counts, then gives way
        {"abc", 10, "abc" + std::string(7, ' ')},   {"", 3, "   "},        {"\n", 3, "  "},
        {"0123456789", 10, "0123456789"},   // long enough: unchanged
        {"012345678\n", 10, "012345678\n"}, // unchanged, line feed and all
        {"0123456789ABC", 10, "0123456789ABC"},     {"a\nb", 5, "a\nb  "}, // only a final line feed
                                                                           // goes
    };
    for (const Case &c : cases) {
        char buf[32];
        std::memset(buf, 0x5A, sizeof buf);
        std::strcpy(buf, c.in);
        MAKESAMELEN(buf, c.len);
        EXPECT_EQ(std::string(buf), c.out) << '"' << c.in << "\" to " << c.len;
        const size_t end = std::strlen(buf) + 1;
        // Bytes up to index len may change even when the result is shorter: "abc" with a line
        // feed, padded to 10, ends as 9 characters, so the check starts at byte 11.
        for (size_t i = std::max<size_t>(end, (size_t)c.len + 1); i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], 0x5A) << "byte " << i << " of \"" << c.in << '"';
    }
}
