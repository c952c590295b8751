// The in-process handset behind the station's port operations.
#include "link/serial_port.h"
#include "sim/sim_serial.h"
#include "sim/world.h"
#include "station/backends.h"
#include "support/station_fixture.h"

// Drives the simulated handset through WRITECOM, READCOM and CLEARCOM, the station's own port
// calls. The fixture owns the opened "sim" device in dev_ and installs a bare pointer to it, so
// the device must outlive its use by those calls. The handset options and the simulated world are
// shared state: they are set before each test and reset after it, so one test's fault or
// switched-off supply does not reach the next.
class SimSerialTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        sim::reset_handset_options();
        sim::world() = {3.8, true};
        std::string error;
        dev_ = station::open_handset_port("sim", error);
        ASSERT_TRUE(dev_) << error;
        plat::install_serial(dev_.get());
    }
    void TearDown() override {
        StationTest::TearDown();
        dev_.reset();
        sim::reset_handset_options();
        sim::world() = {};
    }
    std::vector<int> exchange(std::vector<uint8_t> req, size_t n) {
        WRITECOM(0, req.data(), (unsigned char)req.size());
        std::vector<int> got;
        // A byte that never comes is stored as READCOM_TIMEOUT, which is why the list holds int
        // and not bytes.
        for (size_t i = 0; i < n; ++i) got.push_back(READCOM(0));
        return got;
    }

    std::unique_ptr<plat::SerialDevice> dev_;
};

TEST_F(SimSerialTest, AnswersThroughThePortOperations) {
    EXPECT_EQ(dev_->name(), "sim");
    EXPECT_FALSE(dev_->carrier());
    EXPECT_EQ(dev_->fd(), -1);
    // The fourth byte counts what follows it, checksum included, and each packet sums to 0xFF:
    // 02+0F+01+01 is 0x13, and 0x13+0xEC is 0xFF.
    EXPECT_EQ(exchange({0x02, 0x0F, 0x01, 0x01, 0xEC}, 6),
              (std::vector<int>{0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB}));
    ASSERT_NE(sim::active_handset(), nullptr);
    EXPECT_EQ(sim::active_handset()->state.commands, std::vector<uint8_t>{0x01});
}

TEST_F(SimSerialTest, FaultsChangedWhileOpenApplyAtOnce) {
    sim::handset_options().faults[0x01].silent = true;
    const int64_t t0 = clock_.now_ms();
    EXPECT_EQ(exchange({0x02, 0x0F, 0x01, 0x01, 0xEC}, 1), std::vector<int>{READCOM_TIMEOUT});
    EXPECT_GE(clock_.now_ms() - t0, 3000);
    sim::handset_options().faults.clear();
    sim::handset_options().adc_fixed = 0x9A;
    EXPECT_EQ(exchange({0x02, 0x0F, 0x2C, 0x01, 0xC1}, 7),
              (std::vector<int>{0x02, 0x1F, 0x2C, 0x03, 0x9A, 0x00, 0x15}));
}

TEST_F(SimSerialTest, ClearcomDropsAnUnreadAnswer) {
    unsigned char req[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    WRITECOM(0, req, 5);
    // Shows that an answer was really waiting; without this the timeout below would prove nothing
    // about CLEARCOM.
    EXPECT_TRUE(dev_->readable());
    CLEARCOM(0);
    EXPECT_FALSE(dev_->readable());
    EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
}

TEST_F(SimSerialTest, SupplySwitchedOffSilencesTheHandset) {
    sim::world().output_on = false;
    EXPECT_EQ(exchange({0x02, 0x0F, 0x01, 0x01, 0xEC}, 1), std::vector<int>{READCOM_TIMEOUT});
}

TEST_F(SimSerialTest, EachPortHasItsOwnHandset) {
    sim::HandsetModel *first = sim::active_handset();
    exchange({0x02, 0x0F, 0x04, 0x01, 0xE9}, 6);
    EXPECT_TRUE(first->state.analog_ready);
    // Uninstalled before it is destroyed, so the port calls are not left with a dangling pointer;
    // first dangles from the reset on.
    plat::install_serial(nullptr);
    dev_.reset();
    EXPECT_EQ(sim::active_handset(), nullptr);
    std::string error;
    dev_ = station::open_handset_port("sim", error);
    plat::install_serial(dev_.get());
    ASSERT_NE(sim::active_handset(), nullptr);
    EXPECT_FALSE(sim::active_handset()->state.analog_ready);
}
