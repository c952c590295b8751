// Playing a recorded run's exchange back: the handset's, the supply's and the jig's side of
// that run, from its trace lines (platform/trace.h). Each request the station sends is
// answered as the equipment answered the same request at that point of the run. A request the
// run did not have at that point is reported (both texts) and answered as the simulated
// equipment would answer it.
#pragma once
#include "instruments/transport.h"
#include "platform/backend_kind.h"
#include "platform/ioport.h"
#include "platform/trace_lines.h"
#include "sim/handset.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The trace's lines as the replays read them (platform/trace_lines.h).
using plat::hex_bytes;
using plat::hex_text;
using plat::MAX_TRACE_MS;
using plat::parse_trace;
using plat::read_trace;
using plat::TraceEvent;

// Where a difference is told (stderr unless a test listens).
using ReplayReport = std::function<void(const std::string &)>;
ReplayReport stderr_report(const char *who);

// The handset's side: fed the station's bytes, gives the bytes the handset sent back, each
// at its recorded delay after the request (or at once when fast). Bytes the station threw
// away unread in the run come again where they came then.
struct ReplayHandset {
    ReplayHandset(const std::string &trace, bool fast, int64_t now_ms, ReplayReport report);
    void feed(const uint8_t *data, size_t n, int64_t now_ms);
    // The bytes due by now_ms, in order.
    std::vector<uint8_t> due(int64_t now_ms);
    int64_t next_due_ms() const; // -1: nothing waits
    size_t requests() const { return exchanges_.size(); }
    size_t answered() const { return cursor_; } // the run's requests met so far
    size_t differences = 0;

  private:
    struct Answer {
        int64_t delay_ms;
        std::vector<uint8_t> bytes;
        bool discarded; // the station threw it away unread
    };
    struct Exchange {
        std::vector<uint8_t> request; // empty: what came before the first request
        std::vector<Answer> answers;
    };
    void take_packet(const std::vector<uint8_t> &packet, int64_t now_ms);
    void schedule(const Exchange &x, int64_t now_ms);
    std::vector<Exchange> exchanges_;
    size_t cursor_ = 0;
    bool fast_;
    ReplayReport report_;
    std::vector<uint8_t> pending_; // the station's bytes of a request not yet whole
    std::deque<std::pair<int64_t, uint8_t>> out_;
    HandsetOptions options_;
    HandsetModel model_{options_};
    size_t seen_ = 0; // requests the station sent
};

// The supply's side, as a bus transport; the jig's, as its ports. They play the run while the
// station records one (platform/trace.h's capture is on); outside a run they answer as the
// simulated supply and jig would, unreported.
std::unique_ptr<instruments::Transport> open_bus_replay(const std::string &trace,
                                                        ReplayReport report);
std::unique_ptr<plat::IoPorts> open_jig_replay(const std::string &trace, ReplayReport report);

} // namespace sim
