#include "web/key_inbox.h"
#include <sys/eventfd.h>
#include <unistd.h>

namespace web {

KeyInbox::KeyInbox() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

KeyInbox::~KeyInbox() {
    if (fd_ >= 0) ::close(fd_);
}

bool KeyInbox::post(int code) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (keys_.size() >= CAPACITY) return false;
        keys_.push_back(code);
    }
    const uint64_t one = 1;
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
        // the counter cannot overflow at 15 keys; a failed write only delays the key
    }
    return true;
}

void KeyInbox::pump(bool) {
    uint64_t n;
    if (fd_ >= 0 && ::read(fd_, &n, sizeof n) < 0) {
        // nothing was signalled (EAGAIN): there may still be keys left from a full buffer
    }
    std::lock_guard<std::mutex> lock(mu_);
    while (!keys_.empty() && plat::key_buffer().size() < plat::KeyBuffer::CAPACITY) {
        plat::key_buffer().push(keys_.front());
        keys_.pop_front();
    }
}

} // namespace web
