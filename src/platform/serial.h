// Serial devices behind one interface: a POSIX tty (termios), a raw TCP connection, and an
// in-memory device for tests (the station adds the in-process simulated handset). The port
// operations of the handset link (BAUDSET ... CLEARCOM) work on the installed device.
#pragma once
#include "platform/backend_kind.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

struct LineFormat {
    long baud = 0;    // 0 = not yet programmed
    int databits = 8; // 5..8
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopbits = 1; // 1 or 2
};

struct SerialDevice {
    virtual ~SerialDevice() = default;
    virtual std::string name() const = 0;
    // Applies rate and line format. A device without a line (TCP, sim) accepts anything.
    virtual void configure(const LineFormat &fmt) = 0;
    // Writes all bytes, blocking until they are handed to the device. False when the device
    // is lost (it is reopened at the next operation).
    virtual bool write(const uint8_t *data, size_t n) = 0;
    // One byte pending now, or -1 (never blocks).
    virtual int read_byte() = 0;
    // True when a byte can be read now.
    virtual bool readable() = 0;
    // Drops everything received and not yet read. With a trace open, the bytes dropped go to
    // the trace first, marked as discarded ("serial rx-discarded"): stray and late bytes are
    // what a trace is read for.
    void discard_input();
    // Data carrier detect; a device without modem lines reports false.
    virtual bool carrier() = 0;
    // Descriptor the idle wait can poll for input, or -1 (then readable() is asked).
    virtual int fd() const { return -1; }

  protected:
    // The device's own dropping of everything pending (behind discard_input).
    virtual void drop_input() = 0;
};

// The kinds of handset port: a device path (DEV) or "tcp:HOST:PORT".
using SerialKind = BackendKind<SerialDevice>;
extern const std::span<const SerialKind> SERIAL_KINDS;
extern const BackendFamily SERIAL_FAMILY; // "handset port"
// Opens DEV as given on the command line, from SERIAL_KINDS. On failure returns null and sets
// error to a message naming the device.
std::unique_ptr<SerialDevice> open_serial(const std::string &given, std::string &error);

SerialDevice *serial_device();          // the installed handset port, or null
void install_serial(SerialDevice *dev); // not owned

} // namespace plat
