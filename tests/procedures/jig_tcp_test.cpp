// The jig loop on the TCP jig ports when the jig controller goes away or stops answering: the
// input reads as no start signal, every poll keeps its pace, and F10 still leaves the loop.
#include "board_fixture.h"
#include "platform/ioport.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "procedures/board_test.h"
#include "support/line_server.h"
#include "ui/dialogs.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// F10 once `when` holds.
struct F10When final : plat::KeySource {
    explicit F10When(std::function<bool()> when) : when_(std::move(when)) {}
    void pump(bool buffer_empty) override {
        if (!given_ && buffer_empty && when_()) {
            plat::key_buffer().push(plat::KEY_F10);
            given_ = true;
        }
    }

  private:
    std::function<bool()> when_;
    bool given_ = false;
};

// The peer's thread records the station's last write in its own time.
bool ends_idle(LineServer &server) {
    return eventually([&] {
        const auto lines = server.lines();
        return !lines.empty() && lines.back() == "OUT 0x00";
    });
}

class JigTcpTest : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        AUTOBDFLAG = 1;
    }
    // Runs the loop on the TCP ports until F10, which comes when `when` holds.
    void run_loop(LineServer &server, std::function<bool()> when) {
        std::string err;
        ports_ = plat::open_ioports("tcp:" + server.address(), err);
        ASSERT_TRUE(ports_) << err;
        plat::install_ioports(ports_.get());
        F10When f10(std::move(when));
        plat::install_key_source(&f10);
        const auto t0 = std::chrono::steady_clock::now();
        LCA_BOARD();
        real_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - t0)
                       .count();
        plat::install_key_source(&keys_);
        plat::install_ioports(&jig_);
    }
    std::atomic<int> ins_{0};
    std::unique_ptr<plat::IoPorts> ports_;
    long long real_ms_ = 0;
};

TEST_F(JigTcpTest, AControllerThatNeverAnswersIsNoStartSignal) {
    LineServer server([this](const std::string &line) -> std::optional<std::string> {
        if (line == "IN") ++ins_;
        return std::nullopt; // never answers
    });
    run_loop(server, [this] { return ins_.load() >= 2; });
    EXPECT_EQ(count_sent(0x01), 0) << "no test started";
    ASSERT_TRUE(server.wait_lines(4));
    EXPECT_TRUE(ends_idle(server)) << "F10 leaves with the idle code";
    EXPECT_EQ(server.lines().front(), "OUT 0x03");
    EXPECT_LT(real_ms_, 10000) << "each unanswered IN gives up after its time-out";
}

TEST_F(JigTcpTest, AControllerThatGoesAwayIsNoStartSignal) {
    std::unique_ptr<LineServer> server;
    server =
        std::make_unique<LineServer>([this](const std::string &line) -> std::optional<std::string> {
            if (line != "IN") return std::nullopt;
            ++ins_;
            return std::string("0x00");
        });
    std::atomic<int> ins_before_drop{-1};
    std::thread dropper([&] {
        while (ins_.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ins_before_drop = ins_.load();
        server->drop_connection(); // the controller restarts: the connection is gone
    });
    // F10 once the ports have connected again and asked the new connection
    run_loop(*server, [&] {
        return server->connections() >= 2 && ins_before_drop.load() >= 0 &&
               ins_.load() > ins_before_drop.load();
    });
    dropper.join();
    EXPECT_EQ(count_sent(0x01), 0);
    EXPECT_LT(real_ms_, 15000);
    EXPECT_GE(server->connections(), 2) << "the ports connected again after the loss";
    EXPECT_TRUE(ends_idle(*server)) << "F10 leaves with the idle code";
}

} // namespace
