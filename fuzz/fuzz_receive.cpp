// Handset bytes into the packet receiver and the response decoders.
//
// The bytes are received as one response packet; a valid packet is decoded into MSG_BUFF and
// into a 256-byte scratch text. The same bytes are also decoded directly (command, length and
// error from the first three bytes, the rest as data), so every decoder sees every length
// whatever the framing. Receive and scratch buffers are heap blocks of their exact sizes, so a
// read or write past either is caught.
#include "fuzz_station.h"
#include "link/commands.h"
#include "link/packet.h"
#include "ui/msgtext.h"
#include <cstdint>
#include <cstring>
#include <memory>

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    return 0;
}

static void decode_into_both_texts(unsigned char command, unsigned char *data, unsigned char length,
                                   unsigned char error) {
    MSG_BUFF[0] = 0;
    DISPLAY_COMMAND_DATA(command, data, length, error, reinterpret_cast<unsigned char *>(MSG_BUFF));
    auto scratch = std::make_unique<MsgBuffer<256>>();
    DISPLAY_COMMAND_DATA(command, data, length, error, scratch->bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    station->port.queue(std::vector<uint8_t>(bytes, bytes + size));

    auto data = std::make_unique<unsigned char[]>(RESPONSE_BUFFER_SIZE);
    unsigned char command = 0, length = 0, error = 0;
    MSG_BUFF[0] = 0;
    if (RECEIVE_NEXT_PACKET(&command, &length, data.get(), &error,
                            reinterpret_cast<unsigned char *>(MSG_BUFF)))
        decode_into_both_texts(command, data.get(), length, error);

    if (size >= 3) {
        std::memset(data.get(), 0, RESPONSE_BUFFER_SIZE);
        std::memcpy(data.get(), bytes + 3, std::min<size_t>(size - 3, RESPONSE_BUFFER_SIZE));
        decode_into_both_texts(bytes[0], data.get(), bytes[1], bytes[2]);
    }
    station->reset();
    return 0;
}
