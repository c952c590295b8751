// What `kvb-records replay` reads of a stored run before it starts the station (a records
// database is outside input): the run's procedure, duration, board id and exchange, into the
// key script the replay plays. Whatever the record holds, the script is refused with a reason
// naming the run, or it is one the station's key script reader takes: every line a key token,
// the board id as typed text (printable, so that it cannot end its line), or a sleep of decimal
// digits within the run's time and the lag.
//
// Input: a byte choosing the procedure, eight bytes of the duration (a double, any bits), a
// board id up to the first zero byte, then the exchange's trace text.
#include "platform/keys.h"
#include "platform/trace_lines.h"
#include "records/exchange.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static const char *const PROCEDURES[] = {"board test", "battery cal only", "manual battery cal",
                                             "sleep current", "battery service"};
    if (size < 9) return 0;
    records::Run r;
    r.uuid = "0b5e2c3a-9d1f-4c44-8a1e-6f0d1b2c3d4e";
    r.procedure = PROCEDURES[bytes[0] % 5];
    std::memcpy(&r.duration_s, bytes + 1, sizeof r.duration_s);
    const std::string rest(reinterpret_cast<const char *>(bytes) + 9, size - 9);
    const size_t zero = rest.find('\0');
    if (zero != std::string::npos) {
        r.board_id = rest.substr(0, zero);
        r.exchange.trace = rest.substr(zero + 1);
    } else {
        r.exchange.trace = rest;
    }

    records::ReplayScript s;
    std::string error;
    if (!records::replay_script(r, s, error)) {
        if (error.empty()) std::abort();
        if (r.procedure != "battery service" && error.find(r.uuid) == std::string::npos)
            std::abort();
        return 0;
    }
    if (!(r.duration_s > 0) || r.duration_s > (double)plat::MAX_TRACE_MS / 1000) std::abort();
    // the sleeps add up to the run's time and what the keys' lag and the closing pause add
    long long slept = 0;
    std::istringstream in(s.keys);
    std::string line;
    bool board_id_typed = false;
    while (std::getline(in, line)) {
        if (line.empty()) std::abort();
        if (line.rfind("sleep:", 0) == 0) {
            const std::string ms = line.substr(6);
            if (ms.empty() || ms.size() > 12 ||
                ms.find_first_not_of("0123456789") != std::string::npos)
                std::abort();
            slept += std::stoll(ms);
        } else if (line.rfind("text:", 0) == 0) {
            if (line.substr(5) != r.board_id || r.board_id.empty()) std::abort();
            board_id_typed = true;
        } else if (plat::key_from_token(line.c_str()) == 0) {
            std::abort(); // a line the station's key reader would refuse
        }
    }
    if (board_id_typed != !r.board_id.empty() || s.board_id_prompt != board_id_typed) std::abort();
    if (slept > (long long)(r.duration_s * 1000) + 60000 + 100 + 500) std::abort();
    return 0;
}
