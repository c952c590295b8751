// A peer on loopback for the socket transports: a thread that accepts connections one after
// another, reads "\n"-ended lines and answers each through a handler.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Waits (at most 5 s of real time) until cond holds: the peer's thread reads what the station
// has written in its own time. False when it never held.
bool eventually(const std::function<bool()> &cond);

class LineServer {
  public:
    // Returns the reply line to send (without "\n"), or nothing.
    using Handler = std::function<std::optional<std::string>(const std::string &line)>;
    explicit LineServer(Handler h, int port = 0); // 0: any free port
    LineServer(int fd, Handler h);                // serves an open descriptor (a pty's master side)
    ~LineServer();
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> lines(); // every line received, in order
    // Waits (at most 5 s) until n lines have arrived; false when they did not.
    bool wait_lines(size_t n);
    // Closes the present connection (the peer restarts) and returns once it is closed.
    void drop_connection();
    int connections() const { return connections_; }

  private:
    void run();
    void serve(int fd);
    Handler handler_;
    int listen_fd_ = -1;
    int serve_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::atomic<int> drops_{0};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A SCPI-style instrument: commands are recorded, a query (ending in '?') is answered with the
// next text of `replies` (the last one repeats); when `replies` is empty queries get no answer.
LineServer::Handler scpi_instrument(std::vector<std::string> replies);

// A Prologix-style controller in front of one instrument at `addr`: "++" lines are controller
// commands, other lines data (ESC escapes removed) handed to `instrument`; "++read eoi" sends
// the instrument's pending answer. `data` receives the instrument's lines.
struct PrologixDouble {
    int addr = 5;
    std::vector<std::string> replies; // answers to queries, as scpi_instrument
    // The instrument has its answer this long after the query; "++read eoi" waits for it at
    // most the "++read_tmo_ms" time-out (the controller's default 500 ms) and then sends nothing.
    int answer_after_ms = 0;
    std::mutex mu;
    std::vector<std::string> data;     // lines for the instrument
    std::vector<std::string> commands; // "++" lines
    LineServer::Handler handler();

  private:
    int addressed_ = -1;
    bool eot_ = false;
    size_t next_reply_ = 0;
    int read_tmo_ms_ = 500;
    std::optional<std::string> pending_;
    std::chrono::steady_clock::time_point answer_at_;
};
