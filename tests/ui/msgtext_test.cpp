#include "support/station_fixture.h"
#include "ui/msgtext.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class MsgTextTest : public StationTest {};

namespace {
std::vector<std::string> lines_of(const char *text) {
    std::vector<std::string> out;
    if (!*text) return out;
    std::string cur;
    for (const char *p = text; *p; ++p) {
        if (*p == '|') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    out.push_back(cur);
    return out;
}
} // namespace

TEST_F(MsgTextTest, FormattedAppendReturnsTheNewLength) {
    EXPECT_EQ(MSG_SCATPRINTF(MSG_BUFF, "Channel: %d", 62), 11);
    EXPECT_STREQ(MSG_BUFF, "Channel: 62");
    EXPECT_EQ(MSG_SCATPRINTF(MSG_BUFF, "Power level: %d", 5), 11 + 1 + 14);
    EXPECT_STREQ(MSG_BUFF, "Channel: 62|Power level: 5");
}

TEST_F(MsgTextTest, LinesAreCutToFiftyCharactersAndSeparated) {
    const std::string sixty(60, 'x');
    MSG_STRCAT(MSG_BUFF, "");
    EXPECT_STREQ(MSG_BUFF, "");
    MSG_STRCAT(MSG_BUFF, sixty.c_str());
    EXPECT_EQ(std::string(MSG_BUFF), std::string(50, 'x') + "...");
    MSG_STRCAT(MSG_BUFF, "second");
    EXPECT_EQ(std::string(MSG_BUFF), std::string(50, 'x') + "...|second");
    MSG_STRCAT(MSG_BUFF, std::string(50, 'y').c_str()); // exactly 50: not cut
    EXPECT_EQ(lines_of(MSG_BUFF).back(), std::string(50, 'y'));
}

// The cut at its edges, for the window's width and a shorter one: a text of length - 5
// characters stays, one more is cut to length - 5 and "...". An appended line is cut the same.
TEST_F(MsgTextTest, TextsLongerThanTheWidthLessFiveAreCutWithDots) {
    struct Case {
        int width;
        size_t chars;
        std::string cut;
    };
    const Case cases[] = {
        {MSG_LINE_WIDTH, 49, std::string(49, 'a')},
        {MSG_LINE_WIDTH, 50, std::string(50, 'a')},
        {MSG_LINE_WIDTH, 51, std::string(50, 'a') + "..."},
        {MSG_LINE_WIDTH, 54, std::string(50, 'a') + "..."},
        {MSG_LINE_WIDTH, 200, std::string(50, 'a') + "..."},
        {10, 5, std::string(5, 'a')},
        {10, 6, std::string(5, 'a') + "..."},
        {4, 30, std::string(30, 'a')}, // no room for the dots: left as it is
    };
    for (const Case &c : cases) {
        std::string text(std::max(c.chars, (size_t)c.width), '\0');
        text.replace(0, c.chars, std::string(c.chars, 'a'));
        CUTSTRLEN(text.data(), c.width);
        EXPECT_EQ(std::string(text.c_str()), c.cut) << c.width << " " << c.chars;
        if (c.width != MSG_LINE_WIDTH) continue;
        MSG_BUFF[0] = 0;
        MSG_STRCAT(MSG_BUFF, std::string(c.chars, 'a').c_str());
        EXPECT_EQ(std::string(MSG_BUFF), c.cut) << c.chars;
    }
}

// Appends past the capacity: whole lines only, nothing written after the terminator or past
// the buffer (the text of a MsgBuffer ends its heap block, so a write past it is caught under
// AddressSanitizer too).
TEST_F(MsgTextTest, OverflowingAppendsStayInsideTheBuffer) {
    struct Target {
        char *buf;
        size_t cap;
    };
    auto scratch = std::make_unique<MsgBuffer<256>>();
    for (Target t : {Target{MSG_BUFF, MSG_BUFF_SIZE}, Target{scratch->text(), scratch->size()}}) {
        std::memset(t.buf, 0x5A, t.cap);
        t.buf[0] = 0;
        const std::string line(53, 'L'); // 50 characters and "..."
        int last = 0;
        for (int i = 0; i < 40; ++i) last = MSG_SCATPRINTF(t.buf, "%s%s", line.c_str(), "tail");
        const size_t len = strnlen(t.buf, t.cap);
        ASSERT_LT(len, t.cap);
        EXPECT_EQ((size_t)last, len);
        const size_t whole = t.cap / (line.size() + 1); // 53 characters and a separator each
        std::vector<std::string> lines = lines_of(t.buf);
        EXPECT_EQ(lines.size(), whole);
        for (const std::string &l : lines) EXPECT_EQ(l, std::string(50, 'L') + "...");
        for (size_t i = len + 1; i < t.cap; ++i) ASSERT_EQ(t.buf[i], 0x5A) << "byte " << i;
    }
}

TEST_F(MsgTextTest, UnknownBufferIsNotWritten) {
    char local[64];
    std::memset(local, 0x5A, sizeof local);
    local[0] = 0;
    MSG_STRCAT(local, "refused");
    EXPECT_EQ(local[0], 0);
    EXPECT_EQ(local[1], 0x5A);
}

// Every MsgBuffer is known with its own size from its construction to its end, whatever the
// order buffers end in; the memory of one that ended is no message text any more.
TEST_F(MsgTextTest, BufferIsKnownForItsLifetime) {
    auto first = std::make_unique<MsgBuffer<64>>();
    auto second = std::make_unique<MsgBuffer<16>>();
    EXPECT_EQ(msg_capacity(first->text()), 64u);
    EXPECT_EQ(msg_capacity(second->text()), 16u);
    MSG_STRCAT(*second, "0123456789");
    MSG_STRCAT(*second, "too long now");
    EXPECT_STREQ(second->text(), "0123456789");
    const void *gone = first->text();
    first.reset();
    EXPECT_EQ(msg_capacity(gone), 0u);
    MSG_SCATPRINTF(second->bytes(), "%s", "x");
    EXPECT_STREQ(second->text(), "0123456789|x");
}
