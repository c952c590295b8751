/*
 * Brings the kept exchange of a run back from a records database and turns it into something the
 * station can replay. The trace is stored compressed and then hex coded with its original size
 * beside it, so reading a row undoes the hex first, then the compression, and fails on a mismatch.
 * One run is fetched by its uuid, while many are read by an ordered walk that moves in step with
 * the caller. A loaded run then becomes a key script, and after the replay the two traces are
 * compared for the first message that differs. Functions that can fail return false and give the
 * reason in error, or just false where there is no error parameter.
 */
#include "records/exchange.h"
#include "platform/keys.h"
#include "platform/trace_lines.h"
#include "records/open_source.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <zlib.h>

namespace records {

// The uncompressed length is not returned in packed; the caller has to keep it, because
// uncompress_text cannot work without it.
bool compress_text(const std::string &text, std::string &packed, std::string &error) {
    uLongf size = compressBound((uLong)text.size());
    packed.resize(size);
    // size goes in as the room available, the worst case from compressBound, and comes back as the
    // bytes written, which is why packed is cut to it afterwards.
    const int rc = compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                             reinterpret_cast<const Bytef *>(text.data()), (uLong)text.size(),
                             Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
        error = std::string("cannot compress the run's exchange: ") + zError(rc);
        return false;
    }
    packed.resize(size);
    return true;
}

// size must be the exact original length. A stream that holds more makes zlib fail for want of
// room; one that holds less ends well but leaves got below size, so 80 bytes where 100 were
// recorded is refused as shorter than recorded. After a failure text holds no usable content.
bool uncompress_text(const std::string &packed, size_t size, std::string &text,
                     std::string &error) {
    text.resize(size);
    uLongf got = (uLongf)size;
    // No bytes at all with a size of 0 counts as an empty text; zlib would report an error for
    // input without even a stream header.
    const int rc =
        size == 0 && packed.empty()
            ? Z_OK
            : uncompress(reinterpret_cast<Bytef *>(text.data()), &got,
                         reinterpret_cast<const Bytef *>(packed.data()), (uLong)packed.size());
    if (rc != Z_OK || got != size) {
        error = std::string("the run's exchange is damaged: ") +
                (rc != Z_OK ? zError(rc) : "shorter than recorded");
        return false;
    }
    return true;
}

std::string to_hex(const std::string &bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned so that a byte from 0x80 up does not become a negative index after the
    // shift: 0xE9 gives 14 and 9, "e9".
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}

// Takes digits of either case, two to a byte: "4b" is 4 << 4 | 11 = 75. An odd length is refused
// before bytes is touched, but a bad digit further on leaves the bytes decoded so far in it.
bool from_hex(const std::string &hex, std::string &bytes) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += (char)(hi << 4 | lo);
    }
    return true;
}

namespace {
// One row of exchanges read into out; false with error when its bytes are damaged.
bool read_exchange(Cursor &c, Source &src, const std::string &uuid, Exchange &out,
                   std::string &error) {
    std::string packed, config, calfile;
    const long long size = c.integer(col(EXCHANGES, "trace_size"));
    // The size comes from the database and decides how much memory uncompress_text allocates, so
    // it is bounded first: a negative one would turn into a huge size_t, and anything over 256 MiB
    // (268435456 bytes) is taken as damage.
    if (!from_hex(c.text(col(EXCHANGES, "trace")), packed) ||
        !from_hex(c.text(col(EXCHANGES, "config")), config) ||
        !from_hex(c.text(col(EXCHANGES, "calfile")), calfile) || size < 0 ||
        size > (long long)(256u << 20)) {
        error = "the exchange of run " + uuid + " in " + src.describe() + " is damaged";
        return false;
    }
    std::string trace;
    if (!uncompress_text(packed, (size_t)size, trace, error)) {
        error = "run " + uuid + ": " + error;
        return false;
    }
    // out is filled after the last check that can fail, so a damaged row leaves it as it was. The
    // day record is stored as plain text and needs no decoding, unlike the other three.
    out.trace = std::move(trace);
    out.config = std::move(config);
    out.calfile = std::move(calfile);
    out.day_record = c.text(col(EXCHANGES, "day_record"));
    return true;
}
} // namespace

// out is replaced once the whole query has succeeded; until then the row is gathered in x.
bool load_exchange(Source &src, const std::string &uuid, Exchange &out, std::string &error) {
    if (src.records_version() < EXCHANGES.since) {
        error = "run " + uuid + " has no exchange kept: " + src.describe() +
                " is from before runs kept their exchange";
        return false;
    }
    auto c = src.query(
        "SELECT " + select_list(src, EXCHANGES) + " FROM exchanges WHERE run_uuid = ?", {uuid});
    bool found = false;
    Exchange x;
    while (c->next()) {
        found = true;
        if (!read_exchange(*c, src, uuid, x, error)) return false;
    }
    // next() also returns false when the query breaks off, so this is checked before found;
    // otherwise a database error would be reported as a run without an exchange.
    if (c->failed()) {
        error = c->error;
        return false;
    }
    if (!found) {
        error = "run " + uuid + " has no exchange in " + src.describe();
        return false;
    }
    out = std::move(x);
    return true;
}

// Holds one row ahead of the caller. With a database from before exchanges were kept there is no
// cursor, and failed() then reports no error.
ExchangeReader::ExchangeReader(Source &src) : src_(src) {
    if (src.records_version() < EXCHANGES.since) return; // no run kept one
    // The rows must come in the order in which take() compares keys, byte by byte; a database
    // sorting by a language's rules could put them differently, and take() would then pass over
    // rows still to be asked for.
    c_ = src.query("SELECT " + select_list(src, EXCHANGES) + " FROM exchanges ORDER BY run_uuid" +
                       src.byte_order(),
                   {});
    advance();
}

void ExchangeReader::advance() {
    ok_ = c_ && c_->next();
    key_ = ok_ ? c_->text(col(EXCHANGES, "run_uuid")) : "";
}

// Must be called with ascending uuids, since the walk cannot go back. With the row of "b" waiting,
// asking for "a" reports no exchange and leaves the row for "b"; asking for "c" passes it for
// good. A query that broke off also looks like a missing exchange here, and failed() tells the two
// apart.
bool ExchangeReader::take(const std::string &uuid, Exchange &out, std::string &error) {
    // an exchange of a run that is not read (never the case in a sound database) is passed
    while (ok_ && key_ < uuid) advance();
    if (!ok_ || key_ != uuid) {
        error = "run " + uuid + " has no exchange in " + src_.describe();
        return false;
    }
    const bool read = read_exchange(*c_, src_, uuid, out, error);
    // Moves on even when the row was damaged, so that the next run can still be read.
    advance();
    return read;
}

bool ExchangeReader::failed(std::string &error) const {
    if (!c_ || !c_->failed()) return false;
    error = c_->error;
    return true;
}

bool split_run_source(const std::string &source, std::string &db, std::string &uuid) {
    constexpr size_t UUID_LEN = 36;
    // The shortest source is one character of name, the separator and the 36 of the uuid.
    if (source.size() < UUID_LEN + 2) return false;
    const size_t at = source.size() - UUID_LEN;
    const char sep = source[at - 1];
    if ((sep != ':' && sep != ' ') || !is_uuid(source.substr(at))) return false;
    db = source.substr(0, at - 1);
    while (!db.empty() && db.back() == ' ') db.pop_back();
    uuid = source.substr(at);
    return !db.empty();
}

// A source that ends in a uuid names a run in a database; anything else is opened as a trace file.
bool read_exchange_source(const std::string &source, std::string &trace, std::string &error) {
    std::string db, uuid;
    if (split_run_source(source, db, uuid)) {
        std::unique_ptr<Source> src = open_source(db, error);
        if (!src) return false;
        Exchange x;
        if (!load_exchange(*src, uuid, x, error)) return false;
        trace = std::move(x.trace);
        // The events are dropped: the parse is done here just to refuse an unreadable trace early,
        // with an error that names its source.
        std::vector<plat::TraceEvent> events;
        if (!plat::read_trace(trace, events, error)) {
            error = "the exchange of run " + uuid + " in " + src->describe() + ": " + error;
            return false;
        }
        return true;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = "cannot read the replay's trace '" + source + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    trace = all.str();
    // Comes before the parse, so that a database given without a run gets advice on how to name
    // one instead of a complaint about an unreadable line.
    if (trace.rfind("SQLite format 3", 0) == 0) {
        error = "'" + source + "' is a records database: name the run as " + source + ":UUID";
        return false;
    }
    std::vector<plat::TraceEvent> events;
    if (!plat::read_trace(trace, events, error)) {
        error = "the replay's trace '" + source + "': " + error;
        return false;
    }
    return true;
}

namespace {

// The keys that lead from the main menu to the procedure's item (the station starts at the
// first item of the first menu).
struct MenuPath {
    const char *procedure;
    const char *keys;
};
// These depend on the order of the station's menu items: two Downs from the first item reach the
// third. Moving an item in the menus means changing its path here too, or the replay opens another
// one.
const MenuPath MENU_PATHS[] = {
    {"board test", "Down\nDown\nEnter\n"},
    {"battery cal only", "Right\nDown\nDown\nDown\nDown\nDown\nDown\nEnter\n"},
    {"manual battery cal", "Right\nDown\nDown\nDown\nDown\nDown\nDown\nDown\nEnter\n"},
    {"sleep current", "Right\nRight\nDown\nDown\nDown\nEnter\n"},
};

// Each key comes a little after it came in the run, so that it finds the station waiting for
// it; the Tabs after the run's time close its last window and any box the replayed station
// shows that the run did not (the main menu takes a Tab for nothing).
constexpr long long KEY_LAG_MS = 100;
constexpr int CLOSING_KEYS = 6;
// The exchange's lines come within the run's time; the capture ends a little after the run's
// end stamp, never a minute.
constexpr long long RUN_END_SLACK_MS = 60000;

// The command word of a bus message: up to its first blank or '?' ("VSET 3.3" -> "VSET").
std::string command_word(const std::string &text) {
    // A text with neither blank nor '?' is returned whole, as find_first_of then gives npos.
    return text.substr(0, text.find_first_of(" ?"));
}

} // namespace

// Everything is checked before out is reset, so a refused run leaves it unchanged. The script is
// then built in the order it is played: the menu path, the board id, the run's own keys with their
// pauses, and the closing Tabs.
bool replay_script(const Run &r, ReplayScript &out, std::string &error) {
    const MenuPath *path = nullptr;
    for (const MenuPath &m : MENU_PATHS)
        if (r.procedure == m.procedure) path = &m;
    if (!path) {
        error = "a run of '" + r.procedure + "' cannot be replayed";
        return false;
    }
    // A NaN would slip through both comparisons, so it is tested for first; the upper bound also
    // keeps the conversion to milliseconds in range.
    if (!std::isfinite(r.duration_s) || r.duration_s <= 0 ||
        r.duration_s > (double)plat::MAX_TRACE_MS / 1000) {
        char d[64];
        std::snprintf(d, sizeof d, "%g", r.duration_s);
        error = "run " + r.uuid + " has a duration of " + d +
                " s, not a finite positive number of seconds (at most " +
                std::to_string(plat::MAX_TRACE_MS / 1000) + "): it cannot be replayed";
        return false;
    }
    const long long run_ms = (long long)(r.duration_s * 1000);
    std::vector<plat::TraceEvent> events;
    if (!plat::read_trace(r.exchange.trace, events, error)) {
        error = "the exchange of run " + r.uuid + ": " + error;
        return false;
    }
    // Holds for events of every channel, not just keys. A run of 95.5 s gives run_ms 95500, so a
    // time up to 155500 ms is accepted.
    for (const plat::TraceEvent &ev : events) {
        if (ev.ms <= run_ms + RUN_END_SLACK_MS) continue;
        error = "the exchange of run " + r.uuid + ": line " + std::to_string(ev.line) +
                " unreadable: its time, " + std::to_string(ev.ms) + " ms, is past the run's end (" +
                std::to_string(run_ms) + " ms)";
        return false;
    }
    // the keys are played as key script tokens: a line that is none would be a script's
    // directive (a sleep, a text) or refused by the station's key reader
    for (const plat::TraceEvent &ev : events) {
        if (ev.channel != "key") continue;
        // key_from_token sees a C string and would stop at a NUL, accepting a valid token with
        // other bytes hidden behind it.
        if (ev.data.find('\0') == std::string::npos && plat::key_from_token(ev.data.c_str()) != 0)
            continue;
        error = "the exchange of run " + r.uuid + ": line " + std::to_string(ev.line) +
                " unreadable: no key token";
        return false;
    }
    // The id becomes one line of the key script, where a line break inside it would end the text
    // and start a line of its own.
    for (char c : r.board_id) {
        if (c >= 0x20 && c < 0x7F) continue;
        error =
            "run " + r.uuid + " has a board id that is no printable text: it cannot be replayed";
        return false;
    }
    out = ReplayScript{};
    out.keys = std::string("Esc\n") + path->keys;
    if (!r.board_id.empty()) {
        // the box asks for it before the run begins; a barcode scanner types it and Enter
        out.board_id_prompt = true;
        out.keys += "text:" + r.board_id + "\nEnter\n";
    }
    long long last = 0;
    bool first = true;
    // Times are turned into pauses: keys at 1000 and 1500 ms give sleeps of 1100 and 500, so both
    // come 100 ms late. An event stamped earlier than the one before gets a pause of 0, and last
    // does not move back.
    for (const plat::TraceEvent &ev : events) {
        if (ev.channel != "key" || ev.dir != "rx") continue;
        // a sleep counts from the key before, so the lag is given once
        out.keys +=
            "sleep:" + std::to_string(std::max(0LL, ev.ms - last) + (first ? KEY_LAG_MS : 0)) +
            "\n" + ev.data + "\n";
        last = std::max<long long>(ev.ms, last);
        first = false;
    }
    // Waits out the rest of the run and half a second more: with run_ms 3000 and the last key at
    // 1500 this is 2000 ms. A last key well past the run's end gives 0.
    out.keys += "sleep:" + std::to_string(std::max(run_ms - last + 500, 0LL)) + "\n";
    for (int i = 0; i < CLOSING_KEYS; ++i) out.keys += "Tab\n";
    return true;
}

// Compares what the station sent in both traces and returns at the first replayed message that
// does not fit the recording. Requests and bus messages are matched in order, each within its own
// channel, so a different interleaving of the two is no departure. Neither is a replay that stops
// early: recorded messages left over are not reported.
Departure find_departure(const std::string &recorded, const std::string &replayed) {
    struct Said {
        long long ms;
        std::string serial_hex; // a handset request
        std::vector<uint8_t> bytes;
        std::string bus; // or a bus message
        bool is_serial;
    };
    auto said = [](const std::string &trace) {
        std::vector<Said> serial, bus;
        for (const plat::TraceEvent &ev : plat::parse_trace(trace)) {
            if (ev.dir != "tx") continue;
            Said s{ev.ms, "", {}, "", ev.channel == "serial"};
            // Serial data that is no hex, or is empty, is left out here and skipped in the
            // replayed trace too, so the two sequences stay in step.
            if (ev.channel == "serial" && plat::hex_bytes(ev.data, s.bytes) && !s.bytes.empty()) {
                s.serial_hex = plat::hex_text(s.bytes);
                serial.push_back(std::move(s));
            } else if (ev.channel == "bus") {
                s.bus = ev.data;
                bus.push_back(std::move(s));
            }
        }
        return std::make_pair(serial, bus);
    };
    const auto [rec_serial, rec_bus] = said(recorded);
    Departure d;
    size_t cs = 0, cb = 0;
    for (const plat::TraceEvent &ev : plat::parse_trace(replayed)) {
        if (ev.dir != "tx") continue;
        std::vector<uint8_t> bytes;
        if (ev.channel == "serial" && plat::hex_bytes(ev.data, bytes) && !bytes.empty()) {
            // Requests fit when they are identical or, if both are longer than two bytes, when
            // their third bytes agree; the other bytes may then differ. A request of one or two
            // bytes has to match exactly.
            if (cs < rec_serial.size() && (rec_serial[cs].bytes == bytes ||
                                           (bytes.size() > 2 && rec_serial[cs].bytes.size() > 2 &&
                                            rec_serial[cs].bytes[2] == bytes[2]))) {
                ++cs;
                continue;
            }
            d.request = "handset request [" + plat::hex_text(bytes) + "]";
            d.had = cs < rec_serial.size() ? "[" + rec_serial[cs].serial_hex + "]"
                                           : std::string("no more requests");
        } else if (ev.channel == "bus") {
            // Values may differ as long as the command word is the same: "VSET 3.3" fits "VSET
            // 3.8", and also "VSET?", since the word ends at the '?'.
            if (cb < rec_bus.size() && (rec_bus[cb].bus == ev.data ||
                                        command_word(rec_bus[cb].bus) == command_word(ev.data))) {
                ++cb;
                continue;
            }
            d.request = "bus message '" + ev.data + "'";
            d.had =
                cb < rec_bus.size() ? "'" + rec_bus[cb].bus + "'" : std::string("no more messages");
        } else {
            continue;
        }
        d.left = true;
        d.replayed_ms = ev.ms;
        // The recorded time is that of the earliest message still unmatched on either channel, not
        // necessarily the one that departed: with a request waiting at 5200 ms and a bus message
        // at 4900, it is 4900. A negative value means none has been set yet, and it keeps its
        // initial value when both lists are used up.
        if (cs < rec_serial.size()) d.recorded_ms = rec_serial[cs].ms;
        if (cb < rec_bus.size())
            d.recorded_ms =
                d.recorded_ms < 0 ? rec_bus[cb].ms : std::min(d.recorded_ms, rec_bus[cb].ms);
        return d;
    }
    return d;
}

} // namespace records
