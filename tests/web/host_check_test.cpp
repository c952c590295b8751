// Which Host headers a server takes as its own, from the list of its names.
#include "web/host_check.h"
#include <gtest/gtest.h>

namespace {

using web::HostVerdict;

// Runs the Host check on a made-up machine: facts supplies its name, hosts file and addresses,
// list combines them with a bind address, a port and given names, and the verdict on each Host
// header is compared with a table. Fixed facts keep that table independent of the computer running
// the tests. The later tests cover given names that must be rejected while the list is built, and
// the facts read from the real machine.
web::HostFacts facts() {
    web::HostFacts f;
    f.host_name = "Bench-7";
    f.hosts_file = "127.0.0.1 localhost\n"
                   "127.0.1.1 bench-7.line2.example bench-7 # this station\n"
                   "10.1.2.9  printer.line2.example printer\n";
    f.addresses = {"127.0.0.1", "10.1.2.3", "::1", "fe80::1:2"};
    return f;
}

// EXPECT does not stop the test, so when the list is refused the error is reported and out is
// returned as it stands.
web::HostList list(const std::string &address, int port,
                   const std::vector<std::string> &extra = {}) {
    web::HostList out;
    std::string error;
    EXPECT_TRUE(web::allowed_hosts(address, port, extra, facts(), out, error)) << error;
    return out;
}

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when a verdict is added.
const char *name(HostVerdict v) {
    switch (v) {
    case HostVerdict::ours: return "ours";
    case HostVerdict::foreign: return "foreign";
    case HostVerdict::missing: return "missing";
    }
    return "?";
}

} // namespace

// Names match in any letter case and with a trailing dot, and IPv6 addresses match in any
// spelling, so [0:0:0:0:0:0:0:1] counts as [::1]. Ports compare as numbers: 08080 equals 8080, and
// an absent or empty port means 80. An IPv4 address written as one number stays foreign:
// 2130706433 is 127 x 2^24 + 1, that is 127.0.0.1.
TEST(HostCheck, OnlyTheServersOwnNamesWithItsPortAreOurs) {
    struct Case {
        const char *bound;
        int port;
        // A given name without a port takes the server's, while one with a port is accepted on
        // that port instead. With the server on 8080, proxy.line:80 admits the Host proxy.line,
        // which implies port 80, but not proxy.line:8080.
        std::vector<std::string> extra;
        const char *host;
        // An empty or blank header is missing, while a malformed one such as localhost:0 is
        // foreign. The line server's tests expect status 400 without a Host and 421 for a foreign
        // one, so the two must stay distinct.
        HostVerdict verdict;
    } cases[] = {
        // a loopback bind: its address, both loopback addresses, localhost, the host's names
        {"127.0.0.1", 8080, {}, "127.0.0.1:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "localhost:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "LocalHost.:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "[::1]:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "[0:0:0:0:0:0:0:1]:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "bench-7:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "BENCH-7.line2.example:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, " localhost:8080\t", HostVerdict::ours},
        // the right name with another port, or none (port 80), is not this server
        {"127.0.0.1", 8080, {}, "127.0.0.1:8081", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "127.0.0.1", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "localhost:", HostVerdict::foreign},
        {"127.0.0.1", 80, {}, "localhost", HostVerdict::ours},
        {"127.0.0.1", 80, {}, "localhost:", HostVerdict::ours},
        {"127.0.0.1", 8080, {}, "127.0.0.1:08080", HostVerdict::ours},
        // other names: a rebinding page's own, a neighbour in /etc/hosts, look-alikes
        {"127.0.0.1", 8080, {}, "evil.example:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "printer.line2.example:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "localhost.evil.example:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "127.0.0.2:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "10.1.2.3:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "2130706433:8080", HostVerdict::foreign},
        // what is no host at all
        {"127.0.0.1", 8080, {}, "localhost:8080:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "localhost:99999", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "localhost:0", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "localhost:+8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "local host:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "[::1:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "[::1]8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "user@localhost:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {}, "", HostVerdict::missing},
        {"127.0.0.1", 8080, {}, "  ", HostVerdict::missing},
        // an IPv6 loopback bind
        {"::1", 8443, {}, "[::1]:8443", HostVerdict::ours},
        {"::1", 8443, {}, "127.0.0.1:8443", HostVerdict::ours},
        {"::1", 8443, {}, "localhost:8443", HostVerdict::ours},
        {"::1", 8443, {}, "[::2]:8443", HostVerdict::foreign},
        // a bind to one outside address: that address, not the host's others
        {"10.1.2.3", 8080, {}, "10.1.2.3:8080", HostVerdict::ours},
        {"10.1.2.3", 8080, {}, "127.0.0.1:8080", HostVerdict::foreign},
        {"10.1.2.3", 8080, {}, "[fe80::1:2]:8080", HostVerdict::foreign},
        // wildcards: every address of the host, of IPv4 alone for 0.0.0.0
        {"0.0.0.0", 8080, {}, "10.1.2.3:8080", HostVerdict::ours},
        {"0.0.0.0", 8080, {}, "127.0.0.1:8080", HostVerdict::ours},
        {"0.0.0.0", 8080, {}, "0.0.0.0:8080", HostVerdict::foreign},
        {"0.0.0.0", 8080, {}, "[fe80::1:2]:8080", HostVerdict::foreign},
        {"::", 8080, {}, "[fe80::1:2]:8080", HostVerdict::ours},
        {"::", 8080, {}, "10.1.2.3:8080", HostVerdict::ours},
        {"::", 8080, {}, "[::]:8080", HostVerdict::foreign},
        {"::", 8080, {}, "10.1.2.4:8080", HostVerdict::foreign},
        // names given: with the server's port, or with their own
        {"127.0.0.1", 8080, {"station3.line"}, "Station3.Line:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {"station3.line"}, "station3.line", HostVerdict::foreign},
        {"127.0.0.1", 8080, {"proxy.line:80"}, "proxy.line", HostVerdict::ours},
        {"127.0.0.1", 8080, {"proxy.line:80"}, "proxy.line:8080", HostVerdict::foreign},
        {"127.0.0.1", 8080, {"[fd00::7]"}, "[fd00:0::7]:8080", HostVerdict::ours},
        {"127.0.0.1", 8080, {"fd00::7"}, "[fd00::7]:8080", HostVerdict::ours},
    };
    for (const Case &c : cases) {
        const HostVerdict v = web::host_verdict(list(c.bound, c.port, c.extra), c.host);
        EXPECT_EQ(v, c.verdict) << c.bound << " port " << c.port << ", Host '" << c.host
                                << "': " << name(v);
    }
}

TEST(HostCheck, GivenNamesThatAreNoHostAreRefused) {
    for (const char *bad : {"", "evil example", "a..b", ".line", "name:port", "name:70000", "[::1",
                            "[nope]:80", "http://station3", "station3/"}) {
        // Fresh for each name, so an error text left from an earlier one cannot satisfy the search
        // below.
        web::HostList out;
        std::string error;
        EXPECT_FALSE(web::allowed_hosts("127.0.0.1", 8080, {bad}, facts(), out, error)) << bad;
        // The message has to quote the rejected name, so that whoever gave several can tell which
        // one to correct.
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST(HostCheck, TheMachinesOwnFactsNameIt) {
    // These values differ from one computer to the next, so the checks use the name that was read
    // instead of a literal one.
    const web::HostFacts f = web::this_host(true);
    EXPECT_FALSE(f.host_name.empty());
    EXPECT_NE(std::find(f.addresses.begin(), f.addresses.end(), "127.0.0.1"), f.addresses.end());
    web::HostList out;
    std::string error;
    // ASSERT, because the verdicts below mean nothing without a list. Port 9000 is only compared,
    // as no server is started here.
    ASSERT_TRUE(web::allowed_hosts("0.0.0.0", 9000, {}, f, out, error)) << error;
    EXPECT_EQ(web::host_verdict(out, f.host_name + ":9000"), HostVerdict::ours);
    EXPECT_EQ(web::host_verdict(out, "127.0.0.1:9000"), HostVerdict::ours);
}
