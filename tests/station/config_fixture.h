// Fixture of the configuration tests: a fresh directory as the current directory, CONF and the
// dialog's globals at their start-up state.
#pragma once
#include "station/config.h"
#include "station/kvb.h"
#include "support/process.h"
#include "support/station_fixture.h"
#include <cstring>
#include <string>
#include <unistd.h>

class ConfigTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        char cwd[4096];
        old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
        CONF = config{};
        SUPPLYMENU.cur = 0;
    }
    void TearDown() override {
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
        StationTest::TearDown();
    }
    std::string file() const { return read_file(dir_.file(FNAME)); }
    static std::string bytes_of(const config &c) {
        return std::string(reinterpret_cast<const char *>(&c), sizeof c);
    }
    void put_file(const std::string &bytes) { write_file(dir_.file(FNAME), bytes); }

    TempDir dir_;
    std::string old_cwd_;
};
