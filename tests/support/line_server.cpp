/*
 * Plays the far end of a line-based connection. A background thread accepts one connection at a
 * time, or serves a given descriptor, cuts the bytes into lines, records each and writes back what
 * the handler returns. Tests read the record as a copy made under the mutex and steer the thread
 * through atomic flags, which it checks between polls of at most 20 ms. The handlers below answer
 * queries from a list, either at once or when a controller is told to read.
 */
#include "support/line_server.h"
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LineServer::LineServer(Handler h, int port) : handler_(std::move(h)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::listen(listen_fd_, 4);
    // With port 0 the system picks a free port, so the real number is read back from the bound
    // socket.
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, because the thread uses the listening socket. Clients may connect before the
    // first accept, as the socket already queues them.
    thread_ = std::thread([this] { run(); });
}

// Without a listening socket the thread serves this one descriptor and ends. The descriptor
// remains the caller's to close: the destructor closes only listen_fd_.
LineServer::LineServer(int fd, Handler h) : handler_(std::move(h)), serve_fd_(fd) {
    thread_ = std::thread([this] { serve(serve_fd_); });
}

LineServer::~LineServer() {
    stop_ = true;
    // The flag must be set before the join, or the loops would not end. The socket is closed after
    // it, so the thread never polls a closed descriptor.
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool eventually(const std::function<bool()> &cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

bool LineServer::wait_lines(size_t n) {
    return eventually([&] { return lines().size() >= n; });
}

std::vector<std::string> LineServer::lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

void LineServer::drop_connection() {
    // run() raises drops_ only after it has closed the socket, so a changed count means the
    // connection is gone. The wait gives up after 5000 sleeps of 1 ms.
    int before = drops_;
    drop_ = true;
    for (int i = 0; i < 5000 && drops_ == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LineServer::run() {
    while (!stop_) {
        pollfd lp{listen_fd_, POLLIN, 0};
        if (::poll(&lp, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serve(fd);
        ::close(fd);
        // serve() also returns when the client hangs up; only a requested drop is counted.
        if (drop_) {
            drop_ = false;
            ++drops_;
        }
    }
}

void LineServer::serve(int fd) {
    std::string buf;
    while (!stop_ && !drop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char chunk[256];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, (size_t)n);
        // A read may bring several lines or part of one: from "A\nB" the line "A" is handled and
        // "B" stays in buf until its line feed arrives.
        for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            {
                // The line is recorded before its reply goes out, so a client that has the reply
                // finds the line in lines(). The lock ends before the handler runs, which may
                // sleep.
                std::lock_guard<std::mutex> lock(mu_);
                lines_.push_back(line);
            }
            if (auto reply = handler_(line)) {
                std::string out = *reply + "\n";
                if (::write(fd, out.data(), out.size()) < 0) return;
            }
        }
    }
}

LineServer::Handler scpi_instrument(std::vector<std::string> replies) {
    // Shared, so that copies of the handler go on from the same place in the replies.
    auto next = std::make_shared<size_t>(0);
    return [replies, next](const std::string &line) -> std::optional<std::string> {
        if (line.empty() || line.back() != '?' || replies.empty()) return std::nullopt;
        const std::string &r = replies[std::min(*next, replies.size() - 1)];
        ++*next;
        return r;
    };
}

LineServer::Handler PrologixDouble::handler() {
    return [this](const std::string &line) -> std::optional<std::string> {
        // Held through the sleeps below as well, so a test that locks mu may wait until a read has
        // ended.
        std::lock_guard<std::mutex> lock(mu);
        if (line.rfind("++", 0) == 0) {
            commands.push_back(line);
            if (line.rfind("++addr ", 0) == 0) addressed_ = std::stoi(line.substr(7));
            if (line == "++eot_enable 1") eot_ = true;
            if (line.rfind("++read_tmo_ms ", 0) == 0) read_tmo_ms_ = std::stoi(line.substr(14));
            if (line == "++read eoi" && addressed_ == addr && pending_) {
                const auto give_up =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(read_tmo_ms_);
                // The answer stays pending after a time-out. If it is due 700 ms after the query
                // and the limit is 500 ms, an immediate read sends nothing, and a second one sends
                // it about 200 ms later.
                if (answer_at_ > give_up) { // the controller's read time-out: nothing sent
                    std::this_thread::sleep_until(give_up);
                    return std::nullopt;
                }
                std::this_thread::sleep_until(answer_at_);
                std::string r = *pending_; // the instrument ends it with a line feed and EOI
                pending_.reset();
                // serve() adds one more line feed in both cases, so with eot_ set "5" goes out as
                // "5\n\n".
                return eot_ ? r + "\n" : r; // the controller's own line feed at EOI
            }
            return std::nullopt;
        }
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            // The byte after an escape is taken as it is, even another escape; an escape that ends
            // the line is kept.
            if (line[i] == 27 && i + 1 < line.size()) ++i;
            text += line[i];
        }
        if (addressed_ != addr) return std::nullopt;
        data.push_back(text);
        // A new line to the instrument discards an answer that nobody has read.
        pending_.reset();
        if (!text.empty() && text.back() == '?' && !replies.empty()) {
            pending_ = replies[std::min(next_reply_++, replies.size() - 1)];
            answer_at_ =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_after_ms);
        }
        return std::nullopt;
    };
}
