// A headless station loads no SDL (neither the window's nor the speaker's libraries), and a
// station that keeps no PostgreSQL store loads no PostgreSQL client library.
#include "support/process.h"
#include <fstream>
#include <gtest/gtest.h>
#include <string>

TEST(HeadlessFootprint, AStationWithoutWindowOrSdlSpeakerLoadsNoSdl) {
    TempDir dir;
    KeyFifo keys(dir.file("keys"));
    const std::string log = dir.file("screen.log");
    pid_t pid = spawn_program(built_program("kvbstation"),
                              {"--dir", dir.path, "--demo", "--display", "headless", "--keys",
                               keys.path, "--screen-log", log},
                              dir.file("out"));
    keys.send("Esc\n"); // no to the configuration question: on to the main menu
    ASSERT_TRUE(wait_for_text(log, " TEST  MODE ", 30)) << read_file(dir.file("out"));
    std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    stop_process(pid);
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
    EXPECT_EQ(maps.find("libX11"), std::string::npos);
    EXPECT_EQ(maps.find("libasound"), std::string::npos);
    EXPECT_EQ(maps.find("libpq"), std::string::npos);
}
