#include "link/serial_port.h"
#include "support/station_fixture.h"

using namespace plat;

class ClockTest : public StationTest {};

TEST_F(ClockTest, DelaysAdvanceVirtualTimeAndAreRecorded) {
    delay_ms(500);
    delay_ms(100);
    EXPECT_EQ(clock_.now_ms(), 600);
    EXPECT_EQ(clock_.delays, (std::vector<int64_t>{500, 100}));
}

// READCOM counts whole calendar seconds: a silent line is given up after more than 3 and at
// most 4 seconds, depending on where in its second the read started.
TEST_F(ClockTest, ReadTimeOutFallsBetweenThreeAndFourSeconds) {
    for (int64_t offset : {0, 1, 250, 500, 999}) {
        plat::VirtualClock c(915148800000LL + offset);
        install_clock(&c);
        EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
        EXPECT_GT(c.now_ms(), 3000) << offset;
        EXPECT_LE(c.now_ms(), 4000) << offset;
        install_clock(&clock_);
    }
}

TEST_F(ClockTest, WaitingByteIsReturnedAtOnce) {
    serial_.queue({0x42});
    EXPECT_EQ(READCOM(0), 0x42);
    EXPECT_EQ(clock_.now_ms(), 0);
}
