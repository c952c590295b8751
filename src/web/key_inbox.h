// Keys typed on the page, on their way from the server's thread to the station's key buffer.
// The station installs the inbox as a key source: its descriptor wakes the station's wait when
// a key arrives, and its pump moves the keys into the type-ahead buffer on the station's own
// thread, where the operator's keys go too.
#pragma once
#include "platform/keyboard.h"
#include <deque>
#include <mutex>

namespace web {

struct KeyInbox final : plat::KeySource {
    static constexpr size_t CAPACITY = plat::KeyBuffer::CAPACITY;
    KeyInbox();
    ~KeyInbox() override;
    // Server thread. False when the inbox is full (the key is dropped, as a full BIOS buffer
    // drops it).
    bool post(int code);
    // Station thread.
    void pump(bool buffer_empty) override;
    int fd() const override { return fd_; }

  private:
    int fd_ = -1; // eventfd, readable while keys wait
    std::mutex mu_;
    std::deque<int> keys_;
};

} // namespace web
