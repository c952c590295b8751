// The settings audit: every save of the configuration record becomes one settings-change
// record per field that differs from the record saved before, with the old and the new value
// and who changed it.
#include "config_fixture.h"
#include "platform/keys.h"
#include "records/recorder.h"
#include "station/config_audit.h"

using namespace plat;

namespace {

struct Capture final : records::Journal {
    std::vector<records::SettingChange> changes;
    void run_begun(const records::Run &) override {}
    void run_ended(const records::Run &) override {}
    void setting_changed(const records::SettingChange &c) override { changes.push_back(c); }
};

class ConfigAuditTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        audit_config_reset();
        records::install_journal(&cap);
    }
    void TearDown() override {
        records::install_journal(nullptr);
        audit_config_reset();
        ConfigTest::TearDown();
    }
    Capture cap;
};

} // namespace

TEST_F(ConfigAuditTest, TheFirstSaveIsTheBaseAndEachChangedFieldIsOneRecord) {
    CONF = default_config();
    WRITE_TO_CONFIG(&CONF); // as CHECK_CFG saves at start-up
    EXPECT_TRUE(cap.changes.empty());
    WRITE_TO_CONFIG(&CONF); // saved unchanged: nothing to tell
    EXPECT_TRUE(cap.changes.empty());
    const std::string old_version = CONF.hardver;
    std::snprintf(CONF.hardver, sizeof CONF.hardver, "%s", "MVT9.999");
    CONF.Lcd_cont[0] = 3;
    CONF.Lcd_cont[1] = 2;
    CONF.Lcd_cont[2] = 0;
    CONF.Country = 31;
    WRITE_TO_CONFIG(&CONF);
    ASSERT_EQ(cap.changes.size(), 3u);
    struct Want {
        const char *field;
        std::string old_value, new_value;
    } want[] = {{"Country", "0", "31"},
                {"hardver", old_version, "MVT9.999"},
                {"Lcd_cont", "", "\\x03\\x02"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cap.changes[i].field, want[i].field);
        EXPECT_EQ(cap.changes[i].new_value, want[i].new_value) << want[i].field;
        EXPECT_EQ(cap.changes[i].source, "CHANGE CFG");
    }
    EXPECT_EQ(cap.changes[1].old_value, old_version);
}

TEST_F(ConfigAuditTest, TheStartUpDialogsChangesAreItsOwn) {
    config on_file = default_config();
    on_file.NotePc = 1;
    on_file.Power_s = 0;
    on_file.WrLcdFlag = 0;
    put_file(bytes_of(on_file));
    CHECK_CFG();
    // modify: Yes; version: No; robot: No; supply: No (as stored); GPIB: turned to No; LCD: No
    type({KEY_RIGHT, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_RIGHT, KEY_ENTER, KEY_ENTER});
    DISP_CFG();
    ASSERT_EQ(cap.changes.size(), 1u);
    EXPECT_EQ(cap.changes[0].field, "NotePc");
    EXPECT_EQ(cap.changes[0].old_value, "1");
    EXPECT_EQ(cap.changes[0].new_value, "0");
    EXPECT_EQ(cap.changes[0].source, "start-up dialog");
    WRITE_TO_CONFIG(&CONF); // afterwards the settings commands are the source again
    CONF.BL501 = 3;
    WRITE_TO_CONFIG(&CONF);
    ASSERT_EQ(cap.changes.size(), 2u);
    EXPECT_EQ(cap.changes[1].source, "CHANGE CFG");
}
