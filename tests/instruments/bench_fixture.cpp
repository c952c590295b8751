/*
 * Puts the bench's global state back to a known start before each test and turns the trace file
 * into data a test can compare. SetUp opens the trace in the test's own directory; trace() parses
 * the whole file again at each call, and bus_sent() and gaps_after_sends() filter what it returns.
 * The fixture owns the RecordingBus, so TearDown uninstalls the transport while that object still
 * exists.
 */
#include "bench_fixture.h"
#include "instruments/transport_select.h"
#include "platform/trace.h"
#include "sim/sim_supply.h"
#include "station/backends.h"
#include "station/equipment.h"
#include <cstring>
#include <fstream>
#include <sstream>

instruments::BusResult RecordingBus::read(int, size_t max, std::string &reply) {
    // A script with too few replies shows up as a failed read, not as a repeated reply.
    if (reads.empty()) return instruments::bus_fail(instruments::BusError::TIMEOUT);
    Read r = reads.front();
    reads.pop_front();
    if (r.error != instruments::BusError::NONE) return instruments::bus_fail(r.error);
    reply = r.reply.substr(0, max);
    // The end flag tells whether the reply was cut: 10 characters read with max 4 give count 4 and
    // no end.
    return instruments::bus_ok((long)reply.size(), reply.size() == r.reply.size());
}

void BenchTest::SetUp() {
    StationTest::SetUp();
    CONF = config{};
    station::choose_bench_rows();
    std::memset(MCURR, 0, sizeof MCURR);
    RD_CNT = 20;
    P_SUPPLY = NICVAD = ISC = 0;
    ni488::ibsta = ni488::iberr = ni488::ibcnt = 0;
    instruments::install_transport(nullptr);
    instruments::use_supply_address(instruments::DEFAULT_SUPPLY_ADDRESS);
    ni488_reset();
    sim::sim_supply() = sim::SimSupply{};
    trace_path_ = dir_.file("trace.txt");
    restart_trace();
}

void BenchTest::restart_trace() {
    std::string err;
    ASSERT_TRUE(plat::open_trace(trace_path_, err)) << err; // reopened, so emptied
}

void BenchTest::TearDown() {
    plat::close_trace();
    instruments::install_transport(nullptr);
    instruments::use_supply_address(instruments::DEFAULT_SUPPLY_ADDRESS);
    ni488_reset();
    StationTest::TearDown();
}

void BenchTest::use(const std::string &given) {
    std::string err;
    ASSERT_TRUE(station::select_bus(given, err)) << given << ": " << err;
}

RecordingBus &BenchTest::use_recording_bus() {
    recording_ = std::make_unique<RecordingBus>();
    instruments::install_transport(recording_.get());
    ni488_reset();
    return *recording_;
}

std::vector<TraceLine> BenchTest::trace() const {
    std::vector<TraceLine> out;
    std::ifstream in(trace_path_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        TraceLine t;
        ls >> t.ms >> t.channel >> t.dir;
        std::getline(ls, t.text);
        // Only the separating blank goes; further leading blanks belong to the message.
        if (!t.text.empty() && t.text[0] == ' ') t.text.erase(0, 1);
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> BenchTest::bus_sent() const {
    std::vector<std::string> out;
    for (const TraceLine &t : trace())
        if (t.channel == "bus" && t.dir == "tx") out.push_back(t.text);
    return out;
}

std::vector<long long> BenchTest::gaps_after_sends() {
    std::vector<TraceLine> bus;
    for (const TraceLine &t : trace())
        if (t.channel == "bus") bus.push_back(t);
    std::vector<long long> gaps;
    for (size_t i = 0; i < bus.size(); ++i) {
        if (bus[i].dir != "tx") continue;
        // A reply line also ends the gap. The last event has no successor, so its gap runs to the
        // present virtual time: sends at 0 and 100 with the clock at 1100 give 100 and 1000.
        long long next = i + 1 < bus.size() ? bus[i + 1].ms : clock_.now_ms();
        gaps.push_back(next - bus[i].ms);
    }
    return gaps;
}
