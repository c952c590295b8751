// The supply at another GPIB address: both call styles address it there (NI-488.2 "DEV<N>",
// HP-IB 700 + N), and the bus's other supplies are left alone.
#include "bench_fixture.h"
#include "sim/sim_supply.h"
#include "station/equipment.h"

using namespace instruments;

namespace {

struct StyleCase {
    const char *what;
    int notepc;
};
const StyleCase STYLES[] = {{"HP-IB", 0}, {"NI-488.2", 1}};
// What the HP6632 receives at start-up, each command apart.
const std::vector<std::string> RECEIVED = {"SYST:LANG COMP", "CLR",      "OUT 0",
                                           "VSET 3.80",      "ISET 3.0", "OUT 1"};

class SupplyAddressTest : public BenchTest {
  protected:
    void start_supply(const StyleCase &c) {
        CONF.NotePc = c.notepc;
        CONF.supply = 0;
        CONF.Power_s = 1;
        station::choose_bench_rows();
        SETUP_EQUIP();
    }
};

} // namespace

TEST_F(SupplyAddressTest, TheSupplyIsDrivenAtItsOwnAddressOnly) {
    for (const int addr : {0, 7, 30}) {
        for (const StyleCase &c : STYLES) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(addr));
            use("sim:address=5+" + std::to_string(addr == 5 ? 6 : addr));
            ASSERT_TRUE(use_supply_address(addr));
            ni488_reset();
            start_supply(c);
            sim::SimSupply *mine = sim::sim_supply_at(addr);
            ASSERT_NE(mine, nullptr);
            EXPECT_EQ(mine->received, RECEIVED);
            EXPECT_EQ(mine->errors, 0);
            EXPECT_FALSE(mine->remote);
            EXPECT_TRUE(sim::sim_supply_at(5)->received.empty()); // the neighbour's supply
            if (!c.notepc) {
                EXPECT_EQ(P_SUPPLY, 700 + addr);
            }
            for (const DrawnText &t : texts())
                EXPECT_EQ(t.text.find("error in call"), std::string::npos);
        }
    }
}

TEST_F(SupplyAddressTest, TheDefaultIsAddressFiveAsBefore) {
    EXPECT_EQ(supply_address(), 5);
    for (const StyleCase &c : STYLES) {
        SCOPED_TRACE(c.what);
        use("sim");
        ni488_reset();
        start_supply(c);
        EXPECT_EQ(sim::sim_supply().received, RECEIVED);
        if (c.notepc) {
            EXPECT_EQ(ibfind("DEV5"), P_SUPPLY); // the name it was found under
        } else {
            EXPECT_EQ(P_SUPPLY, 705);
        }
    }
}

TEST_F(SupplyAddressTest, AddressesOutsideThePrimaryRangeAreRefused) {
    for (const int addr : {-1, 31, 705}) {
        EXPECT_FALSE(use_supply_address(addr)) << addr;
        EXPECT_EQ(supply_address(), 5) << addr;
    }
}

// The NI-488.2 name of the supply follows its address: the station finds "DEV9", and "DEV5"
// is no device of its configuration any more.
TEST_F(SupplyAddressTest, NiDeviceNameFollowsTheAddress) {
    use("sim:address=9");
    ASSERT_TRUE(use_supply_address(9));
    CONF.NotePc = 1;
    station::choose_bench_rows();
    INITHPIBPORT();
    EXPECT_GT(P_SUPPLY, 0);
    EXPECT_EQ(ibfind("DEV9"), P_SUPPLY);
    EXPECT_EQ(ibfind("DEV5"), -1);
    EXPECT_EQ(iberr, ni488::EDVR);
}
