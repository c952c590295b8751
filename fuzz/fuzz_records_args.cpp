// Bytes as kvb-records' command line: the input split at NUL bytes into at most 64 arguments
// after the program name, parsed as the program parses its own, and a line server's listen
// address and host names checked as `serve` checks them. Whatever the arguments, the parse
// gives a command or names what is wrong.
//
// The program's parser lives in its main file, which is compiled in here with its main
// renamed.
#define main kvb_records_main
#include "../src/kvb-records/main.cpp"
#include "../src/kvb-records/replay.cpp"
#include "fuzz_argv.h"
#undef main
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzArgv cl("kvb-records", bytes, size);

    Args a;
    std::string error;
    if (!parse(cl.argc(), cl.argv.data(), a, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!error.empty()) std::abort();
    if (!a.http.empty()) {
        web::LineConfig cfg;
        if (!web::parse_listen_address(a.http, cfg.address, cfg.port, error) && error.empty())
            std::abort();
        for (const std::string &name : a.http_hosts) {
            web::HostName ignored;
            error.clear();
            if (!web::parse_host_name(name, cfg.port, ignored, error) && error.empty())
                std::abort();
        }
    }
    if (records::looks_like_conninfo(a.db)) {
        error.clear();
        if (!records::check_conninfo(a.db, error) && error.empty()) std::abort();
        // what a message may show of it has no password left in it
        (void)records::redacted_conninfo(a.db);
    }
    return 0;
}
