/*
 * Packs and restores the trace text of a run and finds it from a source name. load_exchange reads
 * the run's row from the exchanges table, undoes the hex of three fields and inflates the trace to
 * its recorded size; it fills its result only after each step has worked. read_exchange_source
 * decides whether the source names a run in a database or a trace file. from_hex and
 * split_run_source report failure by their result alone, while the other fallible functions also
 * set error.
 */
#include "records/exchange.h"
#include "records/open_source.h"
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <zlib.h>

namespace records {

bool compress_text(const std::string &text, std::string &packed, std::string &error) {
    // compressBound gives the worst case, so the output buffer cannot be too small. compress2 then
    // puts the real length into size, and the later resize cuts packed down to it.
    uLongf size = compressBound((uLong)text.size());
    packed.resize(size);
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

// The caller must supply the original length, because zlib's format does not store it.
bool uncompress_text(const std::string &packed, size_t size, std::string &text,
                     std::string &error) {
    text.resize(size);
    uLongf got = (uLongf)size;
    // An empty text may be kept as no bytes at all, which uncompress would refuse as incomplete
    // input.
    const int rc =
        size == 0 && packed.empty()
            ? Z_OK
            : uncompress(reinterpret_cast<Bytef *>(text.data()), &got,
                         reinterpret_cast<const Bytef *>(packed.data()), (uLong)packed.size());
    // Data longer than size makes uncompress fail, while shorter data succeeds with a smaller got,
    // so both are tested.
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
    // Unsigned, so the shift gives an index from 0 to 15: byte 0xE9 becomes 'e' and '9'. A
    // negative char would index outside DIGITS.
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}

// "4a" gives 4 << 4 | 10 = 74, the letter J. After a bad digit bytes holds the part decoded so
// far, so it must not be used when the result is false.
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

bool load_exchange(Source &src, const std::string &uuid, Exchange &out, std::string &error) {
    // Checked before the query, which names a table that older records may not have.
    if (src.records_version() < EXCHANGES.since) {
        error = "run " + uuid + " has no exchange kept: " + src.describe() +
                " is from before runs kept their exchange";
        return false;
    }
    auto c = src.query(
        "SELECT " + select_list(src, EXCHANGES) + " FROM exchanges WHERE run_uuid = ?", {uuid});
    bool found = false;
    std::string packed, trace, config, calfile, day;
    long long size = 0;
    while (c->next()) {
        found = true;
        // col finds a field by name in the same EXCHANGES description that select_list uses, so
        // the column order is not repeated here.
        size = c->integer(col(EXCHANGES, "trace_size"));
        // The size limit, 256 << 20 or 268435456 bytes, is enforced before uncompress_text
        // allocates that much on the word of a stored number.
        if (!from_hex(c->text(col(EXCHANGES, "trace")), packed) ||
            !from_hex(c->text(col(EXCHANGES, "config")), config) ||
            !from_hex(c->text(col(EXCHANGES, "calfile")), calfile) || size < 0 ||
            size > (long long)(256u << 20)) {
            error = "the exchange of run " + uuid + " in " + src.describe() + " is damaged";
            return false;
        }
        day = c->text(col(EXCHANGES, "day_record"));
    }
    // next also returns false when the source fails, so this comes before the test of found;
    // otherwise an error would be reported as a missing run.
    if (c->failed()) {
        error = c->error;
        return false;
    }
    if (!found) {
        error = "run " + uuid + " has no exchange in " + src.describe();
        return false;
    }
    if (!uncompress_text(packed, (size_t)size, trace, error)) {
        error = "run " + uuid + ": " + error;
        return false;
    }
    out.trace = std::move(trace);
    out.config = std::move(config);
    out.calfile = std::move(calfile);
    out.day_record = std::move(day);
    return true;
}

bool split_run_source(const std::string &source, std::string &db, std::string &uuid) {
    constexpr size_t UUID_LEN = 36;
    // The shortest accepted source is one character of database name, a separator and the UUID. In
    // "records.db:UUID" at is 11 and the separator is at 10.
    if (source.size() < UUID_LEN + 2) return false;
    const size_t at = source.size() - UUID_LEN;
    const char sep = source[at - 1];
    if ((sep != ':' && sep != ' ') || !is_uuid(source.substr(at))) return false;
    db = source.substr(0, at - 1);
    while (!db.empty() && db.back() == ' ') db.pop_back();
    uuid = source.substr(at);
    // A name made only of blanks ends up empty and is refused, with db and uuid already
    // overwritten.
    return !db.empty();
}

bool read_exchange_source(const std::string &source, std::string &trace, std::string &error) {
    std::string db, uuid;
    // Once the source names a run, a failure is final and the text is not tried as a file name.
    if (split_run_source(source, db, uuid)) {
        std::unique_ptr<Source> src = open_source(db, error);
        if (!src) return false;
        Exchange x;
        if (!load_exchange(*src, uuid, x, error)) return false;
        trace = std::move(x.trace);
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
    // SQLite database files begin with this text, so a database given without a run is recognised
    // and not replayed as a trace.
    if (trace.rfind("SQLite format 3", 0) == 0) {
        error = "'" + source + "' is a records database: name the run as " + source + ":UUID";
        return false;
    }
    return true;
}

} // namespace records
