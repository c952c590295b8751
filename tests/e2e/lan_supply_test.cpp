// A LAN supply that is off when the station starts: the station does not stop; each supply call
// shows the HP-IB error box, and the main menu comes after them.
#include "support/process.h"
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int unused_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(s); // free again: nobody listens there
    return ntohs(sa.sin_port);
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(LanSupply, OffAtStartGivesErrorBoxesAndThenTheMainMenu) {
    TempDir dir;
    KeyFifo keys(dir.file("keys"));
    const std::string log = dir.file("screen.log");
    pid_t pid = spawn_program(built_program("kvbstation"),
                              {"--dir", dir.path, "--display", "headless", "--keys", keys.path,
                               "--screen-log", log, "--handset", "sim", "--bus",
                               "scpi-tcp:127.0.0.1:" + std::to_string(unused_port())},
                              dir.file("out"));
    // Start-up dialog: modify; no new hardware version, no robot; the supply yes, HP-IB calls
    // (GPIB no), no LCD contrast; the first supply model.
    keys.send("Right\nEnter\nEnter\nEnter\nRight\nEnter\nEnter\nEnter\nEnter\n");
    const std::string box = " HPIB error in call to ";
    int answered = 0;
    bool menu = false;
    for (int i = 0; i < 600 && !menu; ++i) { // 30 s at most
        const std::string text = read_file(log);
        menu = text.find("BCCH[ 0] TCH[ 0]") != std::string::npos;
        if (count(text, box) > answered) {
            keys.send("Enter\n"); // the box waits for a key
            ++answered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool running = ::kill(pid, 0) == 0;
    stop_process(pid);
    EXPECT_TRUE(menu) << read_file(dir.file("out"));
    EXPECT_TRUE(running);
    EXPECT_GE(answered, 1);
    EXPECT_NE(read_file(log).find(box + "IOOUTPUTS"), std::string::npos);
}
