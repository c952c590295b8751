// The GPIB bus as the two call styles (NI-488.2 style, HP-IB style) see it: one instrument
// address, a message out, a message back, return to local. One backend per file: the in-process
// simulated supply, raw SCPI sockets, Prologix-style controllers, the linux-gpib library.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace instruments {

// How a bus operation ended. The call styles turn these into their own status words and codes.
enum class BusError {
    NONE,
    TIMEOUT,      // the instrument did not answer in time
    NO_LISTENER,  // nothing at that address, or the connection to it is lost
    NO_INTERFACE, // no bus at all (no transport, library or controller)
    BAD_ARGUMENT, // the call itself was malformed (count, address)
    IO,           // any other failure of the device or the operating system
};

struct BusResult {
    BusError error = BusError::NONE;
    long count = 0;   // bytes moved
    bool end = false; // a read ended at the end of the instrument's message
    // A transport that runs a real NI-488.2 library hands its own status words on as well.
    bool native = false;
    int ibsta = 0;
    int iberr = 0;
    bool ok() const { return error == BusError::NONE; }
};

inline BusResult bus_ok(long count = 0, bool end = false) {
    BusResult r;
    r.count = count;
    r.end = end;
    return r;
}
inline BusResult bus_fail(BusError e) {
    BusResult r;
    r.error = e;
    return r;
}

constexpr int MAX_BUS_ADDRESS = 30;
constexpr int DEFAULT_TIMEOUT_MS = 5000;

struct Transport {
    virtual ~Transport() = default;
    virtual std::string name() const = 0;
    // Makes the device at `addr` known (the NI-488.2 name lookup); a library with its own
    // device table refuses names it does not know.
    virtual BusResult attach(int addr) { return bus_ok(); }
    // Interface clear.
    virtual BusResult clear_interface() = 0;
    virtual void set_timeout_ms(int ms) = 0;
    virtual int timeout_ms() const = 0;
    // Sends one message; the transport adds whatever its medium needs to end a message.
    virtual BusResult write(int addr, const std::string &text) = 0;
    // Reads one message of at most `max` bytes (without the medium's terminator).
    virtual BusResult read(int addr, size_t max, std::string &reply) = 0;
    // Returns the device to local (front panel) control.
    virtual BusResult go_to_local(int addr) = 0;
};

// The installed transport, or null when none could be opened.
Transport *transport();
void install_transport(Transport *t); // not owned; nullptr: none

// Bus operations on the installed transport (NO_INTERFACE when there is none). Every message
// sent and every reply goes into the trace; the call styles add their failures with their codes.
BusResult bus_attach(int addr);
BusResult bus_clear();
void bus_set_timeout_ms(int ms);
BusResult bus_write(int addr, const std::string &text);
BusResult bus_read(int addr, size_t max, std::string &reply);
BusResult bus_local(int addr);
// One trace line for a failed call: "rx <who> failed: <code>" - what came back from the bus.
void trace_bus_failure(const char *who, const std::string &code);

} // namespace instruments
