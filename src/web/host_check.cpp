/*
 * Builds the list of names a server answers for and judges a request's Host value against it.
 * Bound address, system names, extra names and the request's own value all pass through
 * parse_host_name, which brings them to one spelling, so plain equality of name and port decides.
 * this_host asks the system for its facts and allowed_hosts works from those facts, so they are
 * gathered first, with the interface addresses when the bind is a wildcard.
 */
#include "web/host_check.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace {

constexpr int DEFAULT_HTTP_PORT = 80; // what a Host without a port means

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters for bytes above 0x7F: tolower is undefined for a negative char.
    for (char &c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// An IPv6 address in its shortest form, empty when `text` is none.
std::string ipv6_text(const std::string &text) {
    in6_addr a{};
    char buf[INET6_ADDRSTRLEN];
    // Parsing and printing again gives one spelling for equal addresses: "0:0:0:0:0:0:0:1" comes
    // back as "::1".
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return "";
    if (!::inet_ntop(AF_INET6, &a, buf, sizeof buf)) return "";
    return buf;
}

bool is_ipv4(const std::string &text) {
    in_addr a{};
    // inet_pton wants all four decimal parts, so "127.1" does not count as an address.
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Letters, digits, '-' and '_' in labels between single dots.
bool is_host_name(const std::string &name) {
    // Refusing a leading dot here is what makes name[i - 1] valid in the loop below.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.')
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.' ? name[i - 1] == '.'
                     : !(std::isalnum((unsigned char)c) || c == '-' || c == '_'))
            return false;
    }
    return true;
}

bool parse_port(std::string_view text, int &port) {
    // At most five digits keep p under 100000, so it cannot overflow. Leading zeros pass: "00080"
    // is port 80.
    if (text.empty() || text.size() > 5) return false;
    int p = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    port = p;
    return true;
}

bool is_loopback(const std::string &address) {
    in_addr a4{};
    if (::inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, address.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// The names on /etc/hosts lines that name `host` (its full name, its aliases).
std::vector<std::string> names_beside(const std::string &hosts_file, const std::string &host) {
    std::vector<std::string> out;
    std::istringstream in(hosts_file);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, word;
        std::vector<std::string> names;
        if (!(words >> address)) continue;
        while (words >> word) names.push_back(lower(word));
        // The words were put in lower case above, so host must come in lower case too.
        if (std::find(names.begin(), names.end(), host) == names.end()) continue;
        out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

} // namespace

bool parse_host_name(std::string_view text, int port, HostName &out, std::string &error) {
    const std::string t(text);
    std::string name, port_text;
    bool has_port = false;
    if (!t.empty() && t[0] == '[') {
        const size_t close = t.find(']');
        // Without a closing bracket v6 stays empty and the error below is taken, so close is a
        // real position after it.
        const std::string v6 = close == std::string::npos ? "" : ipv6_text(t.substr(1, close - 1));
        if (v6.empty()) {
            error = "'" + t + "' is not [IPV6-ADDRESS] or [IPV6-ADDRESS]:PORT";
            return false;
        }
        name = "[" + v6 + "]";
        const std::string rest = t.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "'" + t + "' has something after its address that is not :PORT";
            return false;
        }
        has_port = !rest.empty();
        if (has_port) port_text = rest.substr(1);
    } else if (const std::string v6 = ipv6_text(t); !v6.empty()) {
        name = "[" + v6 + "]"; // an IPv6 address without its brackets (and so without a port)
    } else {
        // Bare IPv6 addresses were handled above, so the first colon here begins the port. Text
        // such as "a:1:2" then fails on its port "1:2".
        const size_t colon = t.find(':');
        has_port = colon != std::string::npos;
        name = lower(t.substr(0, colon));
        if (has_port) port_text = t.substr(colon + 1);
        if (!name.empty() && name.back() == '.') name.pop_back(); // "localhost." is localhost
        if (!is_host_name(name)) {
            error = "'" + t + "' is not a host name or address";
            return false;
        }
    }
    // "name:" names the default port, as no port does.
    if (has_port && !port_text.empty() && !parse_port(port_text, port)) {
        error = "'" + t + "' has no port from 1 to 65535 after its name";
        return false;
    }
    // Written only on success. port still holds the caller's default unless the text gave one,
    // since parse_port changes it only for a valid number.
    out = {name, port};
    return true;
}

HostVerdict host_verdict(const HostList &allowed, std::string_view host) {
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
    if (host.empty()) return HostVerdict::missing;
    HostName given;
    std::string error;
    // A value without a port means 80, so plain "localhost" is foreign to a server listed under
    // port 8080.
    if (!parse_host_name(host, DEFAULT_HTTP_PORT, given, error)) return HostVerdict::foreign;
    return std::find(allowed.begin(), allowed.end(), given) != allowed.end() ? HostVerdict::ours
                                                                             : HostVerdict::foreign;
}

bool is_wildcard_address(const std::string &address) {
    in_addr a4{};
    if (::inet_pton(AF_INET, address.c_str(), &a4) == 1) return a4.s_addr == htonl(INADDR_ANY);
    in6_addr a6{};
    return ::inet_pton(AF_INET6, address.c_str(), &a6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&a6);
}

HostFacts this_host(bool with_addresses) {
    HostFacts f;
    // Zeroed and passed one byte short, so the name is terminated even if gethostname cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) f.host_name = name;
    std::ifstream hosts("/etc/hosts");
    std::string line;
    // Reads at most 1000 lines; a file that cannot be opened fails the first getline and leaves
    // the text empty.
    for (int n = 0; n < 1000 && std::getline(hosts, line); ++n) f.hosts_file += line + "\n";
    if (!with_addresses) return f;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return f;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address.
        if (!i->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        const int family = i->ifa_addr->sa_family;
        const void *a = nullptr;
        if (family == AF_INET)
            a = &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            a = &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
        if (a && ::inet_ntop(family, a, buf, sizeof buf)) f.addresses.push_back(buf);
    }
    ::freeifaddrs(list);
    return f;
}

bool allowed_hosts(const std::string &address, int port, const std::vector<std::string> &extra,
                   const HostFacts &facts, HostList &out, std::string &error) {
    out.clear();
    const auto add = [&](const std::string &name) {
        HostName h;
        std::string ignored;
        // A system name that does not parse is skipped without failing the start, unlike the extra
        // names below, which are refused with an error.
        if (parse_host_name(name, port, h, ignored) &&
            std::find(out.begin(), out.end(), h) == out.end())
            out.push_back(h);
    };
    const bool wildcard = is_wildcard_address(address);
    // A wildcard is nobody's address: its place is taken by every address of the host.
    if (!wildcard) add(address);
    add("localhost");
    if (is_loopback(address)) {
        add("127.0.0.1");
        // Stored as "[::1]", since parse_host_name adds the brackets.
        add("::1");
    }
    if (!facts.host_name.empty()) {
        const std::string host = lower(facts.host_name);
        add(host);
        for (const std::string &n : names_beside(facts.hosts_file, host)) add(n);
    }
    if (wildcard) {
        const bool v4_only = is_ipv4(address); // 0.0.0.0 listens on IPv4 alone
        for (const std::string &a : facts.addresses)
            if (!v4_only || is_ipv4(a)) add(a);
    }
    for (const std::string &e : extra) {
        HostName h;
        // On failure out keeps the names added so far, so the caller should use it only when the
        // result is true.
        if (!parse_host_name(e, port, h, error)) return false;
        if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
    }
    return true;
}

} // namespace web
