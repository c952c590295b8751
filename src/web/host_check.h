// Whose name a request gives in its Host header. A page of another site whose name was pointed
// at this machine (DNS rebinding) still sends its own name there, so a server answers only
// requests that name one of its own addresses or names, with its own port.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace web {

// One name a request may give: a host name in lower case without a final dot, an IPv4 address,
// or an IPv6 address in brackets in its shortest form ("[::1]"); and the port it goes with.
struct HostName {
    std::string name;
    int port = 0;
    bool operator==(const HostName &o) const { return name == o.name && port == o.port; }
};
using HostList = std::vector<HostName>;

enum class HostVerdict {
    ours,    // one of the list, port included
    foreign, // another name or port, or what is not a host at all: answered 421
    missing, // no Host header (or an empty one): answered 400
};

// The verdict on a Host header's value (`name`, `name:port`, `[v6]:port`; no port is port 80).
HostVerdict host_verdict(const HostList &allowed, std::string_view host);

// `text` ("NAME", "NAME:PORT", "[V6]:PORT") as a list entry, `port` when it gives none; false
// when it is not a host name or address (error says why).
bool parse_host_name(std::string_view text, int port, HostName &out, std::string &error);

// What the machine says of itself, for the list.
struct HostFacts {
    std::string host_name;              // gethostname()
    std::string hosts_file;             // /etc/hosts: other names of the host name's lines
    std::vector<std::string> addresses; // every interface's address (a wildcard bind only)
};
HostFacts this_host(bool with_addresses);

// The names a server bound to `address` (numeric, as listened on) and `port` answers for: the
// bound address, localhost, 127.0.0.1 and [::1] on a loopback bind, the host's names, every
// address of the host on a wildcard bind (0.0.0.0, ::), and `extra` (each NAME or NAME:PORT).
// False with error set when an extra name is not a host name.
bool allowed_hosts(const std::string &address, int port, const std::vector<std::string> &extra,
                   const HostFacts &facts, HostList &out, std::string &error);

// True for 0.0.0.0 and :: (every address of the host).
bool is_wildcard_address(const std::string &address);

} // namespace web
