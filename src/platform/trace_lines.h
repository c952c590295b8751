// Reading the trace's lines back (platform/trace.h writes them): "MS CHANNEL DIR DATA".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One line of a trace: "MS CHANNEL DIR DATA".
struct TraceEvent {
    int64_t ms = 0;
    std::string channel, dir, data;
    size_t line = 0; // its line in the trace, from 1
};
// The longest a trace spans: a run lasts minutes, a station's trace file a few days. A time
// past it is no time of a trace (and the delays counted from it would overflow).
constexpr int64_t MAX_TRACE_MS = 7LL * 24 * 3600 * 1000;
// The lines that have that form; comments ('#') and anything else are left out.
std::vector<TraceEvent> parse_trace(const std::string &text);
// Every line of the trace, each a comment ('#'), empty, or an event as the station writes it
// (serial bytes in hex; bus texts; jig "IN 0xPPP = 0xVV" and "OUT 0xPPP 0xVV"; key tokens),
// its time in 0..MAX_TRACE_MS. False with error "line N unreadable: ..." at the first line
// that is none of these, and for a trace without one event.
bool read_trace(const std::string &text, std::vector<TraceEvent> &out, std::string &error);
// "02 0f 01 01 f2" into its bytes; false when it is not hex bytes.
bool hex_bytes(const std::string &text, std::vector<uint8_t> &out);
// The bytes as a trace writes them: "02 0f 01 01 f2".
std::string hex_text(const std::vector<uint8_t> &bytes);

} // namespace plat
