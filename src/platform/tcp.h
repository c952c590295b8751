// TCP addresses and connections with a time-out, for the TCP backends and bus transports.
#pragma once
#include <string>
#include <sys/socket.h>
#include <vector>

namespace plat {

// A network address as "HOST:PORT" ("[::1]:4000" for IPv6 literals), resolved once.
struct TcpAddress {
    std::string text; // as given
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
    size_t good = 0; // the address the last connection was made to
};
// "HOST:PORT" ("[ADDRESS]:PORT") into its parts, without looking either up. On failure false
// and error says why (without the device name).
bool split_host_port(const std::string &host_port, std::string &host, std::string &port,
                     std::string &error);
// Resolves "HOST:PORT". On failure false and error says why (without the device name).
bool resolve_tcp(const std::string &host_port, TcpAddress &out, std::string &error);
// Connects to the first address that answers, giving each address timeout_ms. Returns a
// non-blocking socket with TCP_NODELAY set, or -1 with error set. Remembers the address that
// answered in addr.good.
int tcp_connect(TcpAddress &addr, int timeout_ms, std::string &error);
// The same with the errno of the last failure (ETIMEDOUT: no answer in time) instead of a text.
int tcp_connect(TcpAddress &addr, int timeout_ms, int &err);
// resolve_tcp and tcp_connect in one: the socket (addr filled in), or -1 with error set.
int tcp_open(const std::string &host_port, int timeout_ms, TcpAddress &addr, std::string &error);
// Starts a connect to addr.good without waiting: a socket whose connection may still be
// pending, or -1 when it failed at once.
int tcp_connect_start(const TcpAddress &addr);
// Whether a started connect has finished, waiting at most timeout_ms: 1 connected, 0 still
// pending, -1 failed.
int tcp_connect_check(int fd, int timeout_ms);

} // namespace plat
