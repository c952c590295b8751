#include "sim/replay.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/trace.h"
#include "platform/trace_lines.h"
#include "sim/jig.h"
#include "sim/sim_supply.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace sim {

namespace {

// Bytes the run threw away unread come this long before the moment they were thrown away,
// so that they wait in the port when the station throws them away again, not earlier (when
// they would be read as an answer).
constexpr int64_t DISCARD_LEAD_MS = 20;

// The command word of a message: up to its first blank or '?' ("VSET 3.3" -> "VSET").
std::string command_word(const std::string &text) {
    // Without either character find_first_of gives npos, and the whole text is the word. BusReplay
    // uses this to tell a changed argument from a different command.
    return text.substr(0, text.find_first_of(" ?"));
}

} // namespace

ReplayReport stderr_report(const char *who) {
    // The name is copied into the closure, so the caller's pointer need not outlive this call.
    const std::string w = who;
    return
        [w](const std::string &msg) { std::fprintf(stderr, "%s: %s\n", w.c_str(), msg.c_str()); };
}

// --- the handset ---------------------------------------------------------------------------

ReplayHandset::ReplayHandset(const std::string &trace, bool fast, int64_t now_ms,
                             ReplayReport report)
    : fast_(fast), report_(std::move(report)) {
    // Keeps the model powered whatever the simulated supply does, so that it hears the requests.
    options_.fixed_volts = 3.8;
    exchanges_.push_back({}); // what the handset said before the first request
    int64_t tx_ms = 0;
    for (const TraceEvent &ev : parse_trace(trace)) {
        if (ev.channel != "serial") continue;
        std::vector<uint8_t> bytes;
        if (!hex_bytes(ev.data, bytes) || bytes.empty()) continue;
        if (ev.dir == "tx") {
            exchanges_.push_back({.request = bytes, .answers = {}});
            tx_ms = ev.ms;
        } else if (ev.dir == "rx" || ev.dir == "rx-discarded") {
            // The delay counts from the latest request, or from trace time 0 before the first: a
            // request at 1000 and bytes at 1040 give 40. A time that runs backwards counts as 0.
            exchanges_.back().answers.push_back({.delay_ms = std::max<int64_t>(0, ev.ms - tx_ms),
                                                 .bytes = bytes,
                                                 .discarded = ev.dir == "rx-discarded"});
        }
    }
    // The opening entry has no request to wait for, so its bytes are queued at once and it is
    // removed; each entry left begins with a request.
    schedule(exchanges_.front(), now_ms);
    exchanges_.erase(exchanges_.begin());
}

void ReplayHandset::schedule(const Exchange &x, int64_t now_ms) {
    int64_t last = now_ms;
    for (const Answer &a : x.answers) {
        int64_t at = fast_ ? now_ms : now_ms + a.delay_ms;
        // Fast mode makes ordinary answers due at once, but thrown-away bytes keep their recorded
        // delay less the lead: 500 ms becomes 480.
        if (a.discarded) at = now_ms + std::max<int64_t>(0, a.delay_ms - DISCARD_LEAD_MS);
        // An answer that would be due before the one ahead of it is held back to that one's time,
        // since due() looks only at the front of the queue.
        at = std::max(at, last); // in the order they came
        last = at;
        for (uint8_t b : a.bytes) out_.push_back({at, b});
    }
}

void ReplayHandset::feed(const uint8_t *data, size_t n, int64_t now_ms) {
    for (size_t i = 0; i < n; ++i) {
        if (pending_.empty() && data[i] != 0x02) {
            model_.feed(&data[i], 1);
            continue; // not the start of a request
        }
        pending_.push_back(data[i]);
        // The length byte counts what follows it: 02 0f 01 01 ec has length 1 and is complete at 4
        // + 1 = 5 bytes. The size test comes first because pending_[3] does not exist before the
        // fourth byte.
        if (pending_.size() >= 4 && pending_.size() == 4u + pending_[3]) {
            std::vector<uint8_t> packet;
            packet.swap(pending_);
            take_packet(packet, now_ms);
        }
    }
}

void ReplayHandset::take_packet(const std::vector<uint8_t> &packet, int64_t now_ms) {
    ++seen_;
    // The model hears every request, so that what it answers in place of the run stands on
    // what the station stored before.
    std::vector<uint8_t> simulated = model_.feed(packet);
    if (cursor_ < exchanges_.size() && exchanges_[cursor_].request == packet) {
        schedule(exchanges_[cursor_++], now_ms);
        return;
    }
    ++differences;
    // Byte 2 is the command. A request with the same command takes the place of the run's one;
    // with another command the cursor stays, so an extra request does not put the later ones out
    // of step.
    const bool replaced = cursor_ < exchanges_.size() && exchanges_[cursor_].request.size() > 2 &&
                          packet.size() > 2 && exchanges_[cursor_].request[2] == packet[2];
    report_("request " + std::to_string(seen_) + " is not the run's: the station sent [" +
            hex_text(packet) + "], the run had " +
            (cursor_ < exchanges_.size() ? "[" + hex_text(exchanges_[cursor_].request) + "]"
                                         : std::string("no more requests")) +
            " at that point; answered as the simulator would");
    if (replaced) ++cursor_; // the same command with other data: the run's one is used up
    // Queued no earlier than the last byte already waiting, so the simulated answer does not
    // overtake it.
    for (uint8_t b : simulated)
        out_.push_back({std::max(now_ms, out_.empty() ? now_ms : out_.back().first), b});
}

std::vector<uint8_t> ReplayHandset::due(int64_t now_ms) {
    std::vector<uint8_t> out;
    while (!out_.empty() && out_.front().first <= now_ms) {
        out.push_back(out_.front().second);
        out_.pop_front();
    }
    return out;
}

int64_t ReplayHandset::next_due_ms() const {
    return out_.empty() ? -1 : out_.front().first;
}

// --- the supply ------------------------------------------------------------------------------

namespace {

struct BusReply {
    int64_t delay_ms;
    std::string text;
    bool failed;      // the run's call failed here ("WHO failed: CODE")
    bool write_fault; // ... and it was the write that failed
};
struct BusMessage {
    std::string text;
    std::vector<BusReply> replies;
};

// Answers the station's bus calls from the trace: write() matches the recorded message and loads
// its replies, and read() hands them out one at a time.
struct BusReplay final : instruments::Transport {
    BusReplay(const std::string &trace, ReplayReport report) : report_(std::move(report)) {
        int64_t tx_ms = 0;
        for (const TraceEvent &ev : parse_trace(trace)) {
            if (ev.channel != "bus") continue;
            if (ev.dir == "tx") {
                messages_.push_back({ev.data, {}});
                tx_ms = ev.ms;
                continue;
            }
            if (ev.dir != "rx" || messages_.empty()) continue;
            const size_t f = ev.data.find(" failed: ");
            // For a reply such as "ibwrt failed: X" this is "ibwrt", which marks a failed write;
            // ibrd and IOENTERS mark a failed read.
            const std::string who = f == std::string::npos ? "" : ev.data.substr(0, f);
            const bool failed =
                who == "ibrd" || who == "ibwrt" || who == "IOENTERS" || who == "IOOUTPUTS";
            if (f != std::string::npos && !failed) continue; // a station's own check, not the bus
            messages_.back().replies.push_back(
                {.delay_ms = ev.ms - tx_ms,
                 .text = ev.data,
                 .failed = failed,
                 .write_fault = who == "ibwrt" || who == "IOOUTPUTS"});
        }
        // The transport this returns is not kept; write() and read() deal with the supply object
        // directly.
        open_sim_transport("", ignored_);
        fallback_ = &sim_supply();
    }

    std::string name() const override { return "replay"; }
    instruments::BusResult clear_interface() override { return instruments::bus_ok(); }
    void set_timeout_ms(int ms) override { timeout_ = ms; }
    int timeout_ms() const override { return timeout_; }
    instruments::BusResult go_to_local(int) override { return instruments::bus_ok(); }

    instruments::BusResult write(int addr, const std::string &text) override {
        // The simulated supply gets each message, matched or not, so that it has heard the earlier
        // ones when it has to answer.
        fallback_->receive(text);
        simulated_ = false;
        if (!plat::capturing()) { // outside the station's run: not the run's exchange
            simulated_ = true;
            return instruments::bus_ok((long)text.size(), true);
        }
        written_ms_ = plat::clock().now_ms();
        replies_.clear();
        ++seen_;
        if (cursor_ < messages_.size() && messages_[cursor_].text == text) {
            const BusMessage &m = messages_[cursor_++];
            // Drops the simulator's own reply to this message, which a later simulated read would
            // otherwise return as its answer.
            fallback_->replies.clear();
            replies_.assign(m.replies.begin(), m.replies.end());
            // A recorded write failure is reported by this call and not by the next read; replies
            // after it stay queued.
            if (!replies_.empty() && replies_.front().write_fault) {
                replies_.pop_front();
                return instruments::bus_fail(instruments::BusError::NO_LISTENER);
            }
            return instruments::bus_ok((long)text.size(), true);
        }
        report_("bus message " + std::to_string(seen_) + " is not the run's: the station sent '" +
                text + "', the run had " +
                (cursor_ < messages_.size() ? "'" + messages_[cursor_].text + "'"
                                            : std::string("no more messages")) +
                " at that point; answered as the simulator would");
        // The same word with another argument, such as VSET 3.3 for VSET 3.5, uses up the run's
        // message. Another word leaves the cursor in place, so the station can get back in step.
        if (cursor_ < messages_.size() &&
            command_word(messages_[cursor_].text) == command_word(text))
            ++cursor_;
        simulated_ = true;
        return instruments::bus_ok((long)text.size(), true);
    }

    instruments::BusResult read(int addr, size_t max, std::string &reply) override {
        if (simulated_ || replies_.empty()) {
            if (!simulated_ && plat::capturing())
                report_("a bus read the run did not have after message " + std::to_string(seen_) +
                        "; answered as the simulator would");
            // The flag covers one read; a second one with nothing recorded is reported while the
            // station's run is being captured.
            simulated_ = false;
            if (fallback_->replies.empty()) {
                plat::wait_events(timeout_, plat::WAIT_NONE);
                return instruments::bus_fail(instruments::BusError::TIMEOUT);
            }
            reply = fallback_->replies.front();
            fallback_->replies.pop_front();
        } else {
            const BusReply r = replies_.front();
            replies_.pop_front();
            // Time left of the recorded delay since the write: written at 1000 with a delay of 40
            // and read at 1010, it waits 30 ms. A read that comes later than that does not wait.
            const int64_t wait = written_ms_ + r.delay_ms - plat::clock().now_ms();
            // A recorded failure comes back as a timeout, whatever code the trace gives.
            if (r.failed) {
                plat::wait_events(std::max<int64_t>(wait, 0), plat::WAIT_NONE);
                return instruments::bus_fail(instruments::BusError::TIMEOUT);
            }
            if (wait > 0) plat::wait_events(wait, plat::WAIT_NONE);
            reply = r.text;
        }
        // A reply longer than max is cut and the rest is dropped; the next read takes the next
        // reply.
        const bool whole = reply.size() <= max;
        if (!whole) reply.resize(max);
        return instruments::bus_ok((long)reply.size(), whole);
    }

    std::vector<BusMessage> messages_;
    size_t cursor_ = 0, seen_ = 0;
    std::deque<BusReply> replies_;
    bool simulated_ = false;
    int64_t written_ms_ = 0;
    int timeout_ = instruments::DEFAULT_TIMEOUT_MS;
    ReplayReport report_;
    SimSupply *fallback_ = nullptr;
    std::string ignored_;
};

// --- the jig ---------------------------------------------------------------------------------

struct JigEvent {
    bool out;
    int port;
    uint8_t value;
};

struct JigReplay final : plat::IoPorts {
    JigReplay(const std::string &trace, ReplayReport report) : report_(std::move(report)) {
        for (const TraceEvent &ev : parse_trace(trace)) {
            if (ev.channel != "jig") continue;
            unsigned port = 0, value = 0;
            // Both numbers must be found, so jig lines of another shape are left out. "OUT 0x300
            // 0x03" gives port 768 and value 3.
            if (ev.dir == "tx" && std::sscanf(ev.data.c_str(), "OUT 0x%x 0x%x", &port, &value) == 2)
                events_.push_back({true, (int)port, (uint8_t)value});
            else if (ev.dir == "rx" &&
                     std::sscanf(ev.data.c_str(), "IN 0x%x = 0x%x", &port, &value) == 2)
                events_.push_back({false, (int)port, (uint8_t)value});
        }
    }

    uint8_t in(int port) override {
        // Polled even when the trace has the answer, because SimJig counts reads to time its start
        // signal.
        const uint8_t simulated = fallback_.in(port);
        if (!plat::capturing()) return simulated; // outside the station's run
        if (cursor_ < events_.size() && !events_[cursor_].out && events_[cursor_].port == port) {
            last_[port] = events_[cursor_].value;
            return events_[cursor_++].value;
        }
        // A poll more than the run made: the input holds what it last read.
        if (last_.count(port) && (cursor_ >= events_.size() || events_[cursor_].out))
            return last_[port];
        report_("jig read of port " + std::to_string(port) + " is not the run's at that point" +
                "; answered as the simulator would");
        return simulated;
    }

    void out(int port, uint8_t value) override {
        fallback_.out(port, value);
        if (!plat::capturing()) return; // outside the station's run
        // Polls the run made and the station did not: the input held still meanwhile.
        while (cursor_ < events_.size() && !events_[cursor_].out &&
               last_.count(events_[cursor_].port) &&
               last_[events_[cursor_].port] == events_[cursor_].value)
            ++cursor_;
        // By now the cursor has passed the reads that repeat the last value. A read with a new
        // value, or of a port not read yet, stops it and makes this write a difference.
        if (cursor_ < events_.size() && events_[cursor_].out && events_[cursor_].port == port &&
            events_[cursor_].value == value) {
            ++cursor_;
            return;
        }
        char had[48] = "nothing more";
        if (cursor_ < events_.size())
            std::snprintf(had, sizeof had, "%s 0x%03x 0x%02x", events_[cursor_].out ? "OUT" : "IN",
                          events_[cursor_].port, events_[cursor_].value);
        char sent[32];
        std::snprintf(sent, sizeof sent, "OUT 0x%03x 0x%02x", port, value);
        report_(std::string("jig write is not the run's: the station wrote '") + sent +
                "', the run had '" + had + "' at that point");
        // A different write takes the place of the run's one; a recorded read stays next in line.
        if (cursor_ < events_.size() && events_[cursor_].out) ++cursor_;
    }

    std::vector<JigEvent> events_;
    size_t cursor_ = 0;
    std::map<int, uint8_t> last_;
    ReplayReport report_;
    // Constructing this member also makes it the jig that active_jig() returns.
    SimJig fallback_;
};

} // namespace

std::unique_ptr<instruments::Transport> open_bus_replay(const std::string &trace,
                                                        ReplayReport report) {
    return std::make_unique<BusReplay>(trace, std::move(report));
}

std::unique_ptr<plat::IoPorts> open_jig_replay(const std::string &trace, ReplayReport report) {
    return std::make_unique<JigReplay>(trace, std::move(report));
}

} // namespace sim
