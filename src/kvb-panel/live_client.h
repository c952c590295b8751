// One station's live view as the panel reads it: a WebSocket client of the station's /live
// (the page's own protocol, kvb-live), driven by the panel's poll loop, and the key a panel
// sends with the station's control token, as the station's page sends it.
#pragma once
#include "web/frame_codec.h"
#include <array>
#include <cstdint>
#include <string>

namespace panel {

// What the station's status message says (its text messages; the fields the panel shows).
struct StationStatus {
    std::string station;   // its id
    std::string procedure; // the menu item running, empty at the menu
    std::string state;     // "testing", "waiting", "passed", "failed", "aborted", "idle"; empty:
                           // a station that does not tell
    bool control = false;  // keys are taken with its token
    std::array<std::array<uint8_t, 3>, 16> palette{};
    bool has_palette = false;
};
// Reads the fields above from one status message; false when it is no JSON object the
// station would send (the message is then ignored).
bool parse_status(const std::string &json, StationStatus &out);

class LiveClient {
  public:
    // `address`: "ADDRESS:PORT" ("[::1]:8081"), numeric, as --http takes it.
    explicit LiveClient(std::string address);
    ~LiveClient();
    LiveClient(const LiveClient &) = delete;
    LiveClient &operator=(const LiveClient &) = delete;

    // The descriptor to poll for input (-1 while not connected) and whether to poll for
    // writing too (a connection or a pong still being sent).
    int fd() const { return fd_; }
    bool wants_write() const;
    // A connection that is not live this long after it was begun (a station that takes it and
    // never answers) is dropped and made again.
    static constexpr int64_t HANDSHAKE_MS = 5000;
    // Monotonic time at which step() should run without input (a reconnect due, or the end of
    // a handshake's time), -1: none.
    int64_t due_ms() const;
    // Does what can be done now without blocking: connects (again) when due, sends what is
    // pending, reads what has come. True when the frame or the status changed.
    bool step(int64_t now_ms);

    bool connected() const { return live_; }
    const web::Frame &frame() const { return frame_; }
    const StationStatus &status() const { return status_; }
    const std::string &address() const { return address_; }
    // Why the view is not live (the last failure), for the panel's label and its log.
    const std::string &why_down() const { return why_; }
    static constexpr const char *NOT_YET = "not connected yet"; // why_down() before a first try

  private:
    void drop(const std::string &why, int64_t now_ms);
    bool take_frames();
    void send_frame(uint8_t opcode, const std::string &payload);

    std::string address_;
    int fd_ = -1;
    bool connecting_ = false; // TCP connect pending
    bool live_ = false;       // 101 received
    int64_t retry_at_ = 0;
    int64_t given_up_at_ = 0; // a connection not live by then is dropped and made again
    int64_t retry_ms_ = 250;
    std::string in_, out_;
    std::string message_; // a fragmented message being joined
    uint8_t message_op_ = 0;
    web::Frame frame_;
    StationStatus status_;
    std::string why_ = NOT_YET;
};

// POST /api/key?key=NAME to the station at `address` with "Authorization: Bearer TOKEN", as
// the station's page sends it; waits at most timeout_ms. The HTTP status (200 taken, 403 the
// token refused, ...), or 0 with error set when the station could not be reached.
int post_key(const std::string &address, const std::string &token, const std::string &name,
             int timeout_ms, std::string &error);

} // namespace panel
