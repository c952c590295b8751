// Ends the DOS program never had: SIGTERM and SIGINT end the station at once with exit code 1
// (snapshot written); SIGUSR1 writes a snapshot and the station goes on.
#include "support/process.h"
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

TEST(StationSignals, TermAndIntEndWithCodeOneUsr1OnlySnapshots) {
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        KeyFifo keys(dir.file("keys"));
        pid_t pid = spawn_program(built_program("kvbstation"),
                                  {"--dir", dir.path, "--display", "headless", "--keys", keys.path,
                                   "--screen-log", dir.file("screen.log"), "--snapshot",
                                   dir.file("shot.png"), "--handset", "sim", "--bus", "sim"},
                                  dir.file("out"));
        keys.send("Esc\n");
        ASSERT_TRUE(wait_for_text(dir.file("screen.log"), "BCCH[ 0] TCH[ 0]", 20));
        kill(pid, SIGUSR1);
        for (int i = 0; i < 1000 && read_file(dir.file("shot.png")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(read_file(dir.file("shot.png")).empty());
        std::remove(dir.file("shot.png").c_str());
        kill(pid, sig);
        EXPECT_EQ(wait_exit(pid, 10), 1) << sig;
        EXPECT_FALSE(read_file(dir.file("shot.png")).empty()) << "snapshot at the end";
    }
}
