// The --trace file: one line per event, "MS CHANNEL DIR DATA".
//
// Beside it, the capture of one run's exchange: while a capture is on, every traced event is
// also kept in memory, in the same line format with its time counted from the capture's
// start, so a run's record can keep what was said on its wires whether or not a trace file
// is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {
bool open_trace(const std::string &path, std::string &error);
void close_trace();
// True while a trace file is open or a capture is on: events are worth formatting.
bool trace_enabled();
// Bytes in hex (serial).
void trace_bytes(const char *channel, const char *dir, const uint8_t *data, size_t n);
// A message text (bus, jig).
void trace_text(const char *channel, const char *dir, const std::string &text);

// Starts a capture (a capture already on is dropped); times count from now.
void begin_capture();
// Ends the capture and hands its lines over (empty when none was on).
std::string end_capture();
bool capturing();
// An event for the capture only, never for the trace file (the keys the station took).
void capture_text(const char *channel, const char *dir, const std::string &text);
// A capture keeps at most this many bytes; what comes after is left out and one last line
// says so.
constexpr size_t MAX_CAPTURE_BYTES = 8u << 20;
} // namespace plat
