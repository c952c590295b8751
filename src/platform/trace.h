// The --trace file: one line per event, "MS CHANNEL DIR DATA".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {
bool open_trace(const std::string &path, std::string &error);
void close_trace();
bool trace_enabled();
// Bytes in hex (serial).
void trace_bytes(const char *channel, const char *dir, const uint8_t *data, size_t n);
// A message text (bus, jig).
void trace_text(const char *channel, const char *dir, const std::string &text);
} // namespace plat
