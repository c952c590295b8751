// The station's PNG snapshots read back as palette colours, for end-to-end pixel checks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Snapshot {
    int width = 0, height = 0;
    std::vector<uint8_t> colour; // palette number per pixel, row after row (255: none)
    uint8_t at(int x, int y) const { return colour[(size_t)y * width + x]; }
};

// Reads a snapshot written by --snapshot; false (and error set) when it cannot be read.
bool read_snapshot(const std::string &path, Snapshot &out, std::string &error);
