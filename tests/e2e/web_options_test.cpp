// The browser view's options: what does not go together, or cannot be served, ends the
// station with exit code 2 and a message naming it, before the screen opens.
#include "support/process.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(WebOptions, BadOrClashingOptionsEndWithCodeTwoNamingThem) {
    // A port that is taken.
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, so the kernel picks an unused port at bind, and getsockname
    // then writes the chosen number back into `sa`.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(busy, (sockaddr *)&sa, sizeof sa), 0);
    // The socket keeps listening until every case has run, so the case using `taken` meets a port
    // in use.
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, (sockaddr *)&sa, &len), 0);
    const std::string taken = std::to_string(ntohs(sa.sin_port));
    TempDir d;
    write_file(d.file("keys"), "Esc\n");
    write_file(d.file("empty-token"), "\n");
    struct Case {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        {{"--http", "99999"}, "--http"},
        {{"--http", "localhost:8080"}, "localhost"},
        {{"--http-control", "abc"}, "--http-control"},
        {{"--http-host", "station3.line"}, "--http-host"},
        {{"--http", "127.0.0.1:1", "--http-host", "evil example"}, "evil example"},
        {{"--http", "127.0.0.1:1", "--http-host", "ok.line", "--http-host", "x:0"}, "x:0"},
        {{"--http", taken}, taken},
        {{"--http", "0", "--http-control", "abc"}, "--http"},
        {{"--http", "127.0.0.1:1", "--http-control", "abc", "--keys", d.file("keys")}, "--keys"},
        {{"--http", "127.0.0.1:1", "--http-control", "@" + d.file("no-such-file")}, "no-such-file"},
        {{"--http", "127.0.0.1:1", "--http-control", "@" + d.file("empty-token")}, "empty-token"},
    };
    for (const Case &c : cases) {
        // Equipment and display are valid and the same in every case, so exit code 2 can only come
        // from the options appended below.
        std::vector<std::string> args = {"--dir", d.path, "--handset", "sim",
                                         "--bus", "sim",  "--display", "headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcResult r = run_program(built_program("kvbstation"), args, 20);
        EXPECT_EQ(r.exit_code, 2) << c.names << "\n" << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    }
    ::close(busy);
}
