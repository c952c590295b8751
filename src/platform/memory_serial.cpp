/*
 * Records each write before calling the responder, whose queued reply can therefore be read as
 * soon as write() returns.
 */
#include "platform/memory_serial.h"

namespace plat {

bool MemorySerial::write(const uint8_t *data, size_t n) {
    tx.insert(tx.end(), data, data + n);
    if (responder) responder(*this, std::vector<uint8_t>(data, data + n));
    return true;
}

int MemorySerial::read_byte() {
    if (rx.empty()) return -1;
    int b = rx.front();
    rx.pop_front();
    return b;
}

} // namespace plat
