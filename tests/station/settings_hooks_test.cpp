// The settings commands work on CONF and save it through the configuration file.
#include "config_fixture.h"
#include "platform/keys.h"
#include "procedures/procedures.h"
#include "procedures/settings_country.h"
#include "station/devices.h"

namespace {

// Starts each test from the default configuration with the settings commands installed. The three
// country menus keep their cursor in globals that outlive a test, so they are put back to the
// first entry, from which the tests count their key presses.
class StationSettingsTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        station::install_settings();
        CONF = default_config();
        CONF.WrLcdFlag = 1;
        COUNTRYMENU.cur = COUNTRYMENU_1.cur = COUNTRYMENU_2.cur = 0;
    }
    // Copies the file's raw bytes over a zeroed record. A file of the wrong size fails the test,
    // and the bounded copy keeps a short one from being read past its end.
    config saved() const {
        config c{};
        const std::string bytes = file();
        EXPECT_EQ(bytes.size(), sizeof c);
        std::memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
        return c;
    }
};

TEST_F(StationSettingsTest, EachChangeIsInTheFileAfterTheCommand) {
    // Two steps down from entry 0 reach entry 2, the number stored in Country.
    type({plat::KEY_DOWN, plat::KEY_DOWN, plat::KEY_ENTER});
    SELECTCOUNTRY();
    EXPECT_EQ(CONF.Country, 2);
    EXPECT_EQ(saved().Country, 2);

    type_text("HW2");
    type({plat::KEY_ENTER});
    CHANGE_VER();
    EXPECT_STREQ(saved().hardver, "HW2");

    type_text("4a");
    type({plat::KEY_ENTER});
    CHANGE_LCD();
    const config c = saved();
    // Three characters are compared, so the null that ends the text is checked as well.
    EXPECT_EQ(std::string(c.Lcd_cont, 3), std::string("4a\0", 3));
    EXPECT_EQ(c.WrLcdFlag, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&c), sizeof c),
              bytes_of(CONF)); // the whole record, as it is in memory
}

TEST_F(StationSettingsTest, ResetFollowsThePowerSupplySetting) {
    CONF.Power_s = 0;
    type({plat::KEY_ENTER});
    RESET();
    EXPECT_TRUE(drawn(" FAIL..  Need Power Supply...Try again "));
}

} // namespace
