/*
 * Checks that READCOM(0) on a silent line returns READCOM_TIMEOUT after 3000 to 4000 ms of clock_.
 */
#include "support/station_fixture.h"
#include "link/serial_port.h"

class SerialPortTest : public StationTest {};

TEST_F(SerialPortTest, SilentLineTimesOutAfterThreeToFourSeconds) {
    int64_t t0 = clock_.now_ms();
    EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
    int64_t dt = clock_.now_ms() - t0;
    EXPECT_GE(dt, 3000);
    EXPECT_LE(dt, 4000);
}
