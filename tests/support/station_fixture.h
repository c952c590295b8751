// Test fixture: virtual clock, scripted keyboard, in-memory handset port, and an end of the
// program that throws StationEnded instead of exiting. Screen, message text and jig flag are
// back at their start-up state for every test.
#pragma once
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/keyboard.h"
#include "platform/memory_serial.h"
#include <deque>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

struct StationEnded {
    int code;
};

// Keys typed one at a time, each when the station has taken the previous one.
struct TestKeys final : plat::KeySource {
    std::deque<int> keys;
    void pump(bool buffer_empty) override;
    bool exhausted() const override { return keys.empty(); }
};

struct DrawnText {
    int x, y, fg, bg;
    std::string text;
};

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void type(std::initializer_list<int> codes);
    void type_text(const std::string &s);
    // Every text drawn since the start of the test (or the last clear_texts()).
    const std::vector<DrawnText> &texts() const { return texts_; }
    void clear_texts() { texts_.clear(); }
    bool drawn(const std::string &text) const;
    // Any text drawn that reads `line` once the blanks filling a window's row are taken away.
    bool shown(const std::string &line) const;
    const DrawnText *find_text(const std::string &text) const; // last one drawn with that text
    uint8_t px(int x, int y) const;

    plat::VirtualClock clock_;
    TestKeys keys_;
    plat::MemorySerial serial_;

  private:
    static void sink(void *ctx, int x, int y, int fg, int bg, const char *text);
    std::vector<DrawnText> texts_;
};

// Runs f and returns the exit code it ended the program with; fails the test if it returned.
template <class F> int expect_end(F &&f) {
    try {
        f();
    } catch (const StationEnded &e) {
        return e.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}
