// The broker that shares one GPIB adapter between the stations of a PC: it owns the bus
// transport (the one process that may drive a Prologix controller or a linux-gpib board) and
// serves the stations' requests over a Unix socket, in the frames of instruments/shared_bus.h.
//
// One operation at a time, each whole on the bus (its addressing, its message or its read),
// in the order the requests were read: after each operation the broker takes in what has
// arrived meanwhile, one request per station in turn, before it serves the next. Each
// operation runs with the time-out its station sent, so a station whose instrument is silent
// holds the others for its own time-out and no longer. A station that goes away is forgotten
// with its requests; a malformed request closes its station's connection.
//
// An address belongs to the first station that drives it (a write, a read, a return to local),
// for as long as that station is
// connected: two sockets configured with one supply address would set each other's voltages
// and read each other's answers, so the second one's calls there fail with no listener (its
// GPIB error box) and the broker says which station holds the address.
#pragma once
#include "instruments/shared_bus.h"
#include "instruments/transport.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kvbbus {

// One operation the broker served: which connection (numbered from 1 in the order they came),
// what, and its start and end on the broker's clock (plat::clock()).
struct Served {
    int client = 0;
    instruments::SharedOp op = instruments::SharedOp::WRITE;
    int addr = 0;
    int64_t start_ms = 0, end_ms = 0;
    instruments::BusError error = instruments::BusError::NONE;
};

// Binds a Unix socket at path that only its owner and group may connect to (mode 0660). A
// socket file left by a broker that has gone is replaced; a live one, or any other file, is
// refused. The listening descriptor, or -1 with error naming the path.
int listen_on(const std::string &path, std::string &error);

class Broker {
  public:
    Broker(instruments::Transport &bus, int listen_fd) : bus_(bus), listen_fd_(listen_fd) {}
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Waits up to wait_ms (-1: without limit) for something to do while nothing is queued, takes
    // in new stations and their requests, and serves at most one request (true when it did).
    bool run_once(int wait_ms);
    // Serves until every queued request is answered and nothing more has arrived.
    void drain();
    size_t queued() const { return queue_.size(); }
    size_t stations() const { return clients_.size(); }

    std::function<void(const Served &)> on_served; // each operation, as it ends
    std::function<void(const std::string &)> log;  // a station came or went, a bad request

  private:
    struct Client {
        int id = 0;
        int fd = -1;
        std::string input;
        bool gone = false;
        bool told = false; // the broker has said that an address it asked for is another's
    };
    struct Pending {
        int client;
        instruments::SharedRequest request;
    };
    void take_in(int wait_ms);
    void read_client(Client &c);
    void close_client(int id, const std::string &why);
    void serve(const Pending &p);
    Client *client(int id);

    instruments::Transport &bus_;
    int listen_fd_;
    int next_id_ = 1;
    size_t turn_ = 0; // where the next round of reading starts
    std::vector<Client> clients_;
    int owner_[instruments::MAX_BUS_ADDRESS + 1] =
        {}; // the station each address belongs to (0: none)
    std::deque<Pending> queue_;
};

} // namespace kvbbus
