// Fixture of the settings-command and sleep-current tests: the station fixture, a settings
// record of the test's own handed to the commands (each save is recorded as it was saved), and
// the simulated supply on the bus, opened as the station opens it.
#pragma once
#include "instruments/gpib.h"
#include "instruments/transport.h"
#include "instruments/transport_select.h"
#include "procedures/station_settings.h"
#include "sim/sim_supply.h"
#include "station/backends.h"
#include "station/config.h"
#include "station/equipment.h"
#include "support/station_fixture.h"
#include <cstring>
#include <string>
#include <vector>

struct SavedSettings {
    int country;
    std::string hardver;
    std::string lcd; // the three bytes
};

class SettingsTest : public StationTest {
  protected:
    // The fields as a record holds them: the contrast is followed by the jig-write flag, which
    // no command may touch.
    struct Fields {
        int16_t power = 0;
        int16_t country = 0;
        char hardver[HARDVER_SIZE] = "MVT1.100";
        char lcd[LCD_CONT_SIZE] = {'3', '2', '\0'};
        unsigned char after_lcd = 0xA5;
    };

    void SetUp() override {
        StationTest::SetUp();
        fields_ = Fields{};
        saves_.clear();
        current_ = this;
        station_settings = {
            .Power_s = [] { return (int)current_->fields_.power; },
            .Country = [] { return (int)current_->fields_.country; },
            .set_Country = [](int v) { current_->fields_.country = (int16_t)v; },
            .hardver = fields_.hardver,
            .Lcd_cont = fields_.lcd,
            .save =
                [] {
                    Fields &f = current_->fields_;
                    current_->saves_.push_back(
                        {f.country, std::string(f.hardver, strnlen(f.hardver, HARDVER_SIZE)),
                         std::string(f.lcd, LCD_CONT_SIZE)});
                },
        };
        CONF = config{};
        station::choose_bench_rows();
        instruments::install_transport(nullptr);
        sim::sim_supply() = sim::SimSupply{};
        std::string err;
        ASSERT_TRUE(station::select_bus("sim", err)) << err;
        INITHPIBPORT();
        sim::sim_supply().received.clear();
        clock_.delays.clear();
    }
    void TearDown() override {
        instruments::install_transport(nullptr);
        station_settings = {};
        current_ = nullptr;
        StationTest::TearDown();
    }

    Fields fields_;
    std::vector<SavedSettings> saves_;

  private:
    static inline SettingsTest *current_ = nullptr;
};
