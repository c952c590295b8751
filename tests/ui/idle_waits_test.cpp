// The waits for a key sleep until the key comes, whatever the handset sends meanwhile: a byte
// that a key-only wait does not read never wakes it (its CPU time stays far below its wall
// time), and the waits that throw handset input away do so as it comes. Real time: keys come
// from a key script after a real pause, which a wait that spins would spend at full speed.
#include "platform/clock.h"
#include "platform/serial.h"
#include "support/process.h"
#include "support/pty_pair.h"
#include "support/station_fixture.h"
#include "ui/dialogs.h"
#include "ui/inputboxes.h"
#include "ui/msgtext.h"
#include "ui/msgwindow.h"
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

constexpr int PAUSE_MS = 300;

double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class IdleWaitTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        plat::install_clock(nullptr); // the real clock: the pause is really waited for
    }
    void TearDown() override {
        plat::install_key_source(&keys_);
        script_.reset();
        StationTest::TearDown();
    }
    // The keys come from a script, after a pause of PAUSE_MS.
    void keys_after_pause(const std::string &keys) {
        write_file(dir_.file("keys"), "sleep:" + std::to_string(PAUSE_MS) + "\n" + keys);
        std::string err;
        script_ = plat::open_key_script(dir_.file("keys"), err);
        ASSERT_TRUE(script_) << err;
        plat::install_key_source(script_.get());
    }
    // Runs f; its wall time and CPU time in ms.
    template <class F> std::pair<double, double> timed(F &&f) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_ms();
        f();
        const double cpu = thread_cpu_ms() - c0;
        const auto wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0)
                .count();
        return {wall, cpu};
    }

    TempDir dir_;
    std::unique_ptr<plat::KeySource> script_;
};

} // namespace

TEST_F(IdleWaitTest, KeyOnlyWaitsSleepWithAHandsetBytePending) {
    const struct {
        const char *what;
        const char *keys;
        void (*wait)();
    } cases[] = {
        {"line editor's key wait", "Esc\n", [] { GETXCH(); }},
        {"waiting message box", "Esc\n", [] { MSGBOX(" Waiting ", 15, 4, 1); }},
        {"message window", "Esc\n",
         [] {
             std::strcpy(MSG_BUFF, "first line|second line");
             MSGSCROLLWINDOW(MSG_BUFF);
         }},
        {"number box", "text:7\nEnter\n",
         [] {
             int v = 0;
             GETSCANFBOX(" Number ", &v, 15, 4);
         }},
        {"text box", "text:ab\nEnter\n",
         [] {
             char b[8] = "";
             GETSTRBOX(" Text ", b, 4, 15, 4);
         }},
    };
    for (const auto &c : cases) {
        serial_.rx.clear();
        serial_.queue({0x55}); // one unsolicited byte that nobody reads
        keys_after_pause(c.keys);
        const auto [wall, cpu] = timed(c.wait);
        EXPECT_GE(wall, PAUSE_MS - 5) << c.what;
        EXPECT_LT(cpu, wall / 10) << c.what << ": " << cpu << " ms of CPU in " << wall << " ms";
        EXPECT_TRUE(serial_.readable()) << c.what << ": the byte is still there for a reader";
    }
}

// The yes/no box empties the handset port whenever a byte comes, and sleeps in between.
TEST_F(IdleWaitTest, TheYesNoBoxThrowsHandsetBytesAwayAsTheyComeAndSleepsBetween) {
    PtyPair pty;
    std::string err;
    auto port = plat::open_serial(pty.slave, err);
    ASSERT_TRUE(port) << err;
    plat::install_serial(port.get());
    keys_after_pause("Enter\n");
    std::atomic<bool> sent{false};
    std::thread handset([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS / 3));
        const uint8_t stray[] = {0x55, 0x02, 0x1f};
        sent = ::write(pty.master, stray, sizeof stray) == (ssize_t)sizeof stray;
    });
    int answer = 0;
    const auto [wall, cpu] =
        timed([&] { answer = YESNOBOX(" Are you sure ? ", ANSWER_YES, 15, 4); });
    handset.join();
    plat::install_serial(&serial_);
    ASSERT_TRUE(sent);
    EXPECT_EQ(answer, ANSWER_YES);
    EXPECT_GE(wall, PAUSE_MS - 5);
    EXPECT_LT(cpu, wall / 10) << cpu << " ms of CPU in " << wall << " ms";
    EXPECT_FALSE(port->readable()) << "the stray bytes were thrown away while the box waited";
}
