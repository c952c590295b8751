/*
 * Turns raw inputs into the text forms a record holds: clock milliseconds into UTC and local
 * times, scanned or arbitrary bytes into printable ASCII, measured values into short decimal text,
 * random bytes into keys. The functions share no state and can be called in any order.
 * text_of_bytes and bytes_of_text are a pair, so a change to the escape form in one must be
 * matched in the other.
 */
#include "records/record.h"
#include "platform/clock.h"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace records {

Stamp stamp_of(int64_t calendar_ms) {
    Stamp s;
    s.ms = calendar_ms;
    // Rounds down for times before 1970 too, so the milliseconds left over stay within 0 to 999:
    // -1 gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    time_t t = (time_t)(calendar_ms >= 0 ? calendar_ms / 1000 : (calendar_ms - 999) / 1000);
    int ms = (int)(calendar_ms - (int64_t)t * 1000);
    std::tm u{}, l{};
    gmtime_r(&t, &u);
    localtime_r(&t, &l);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900,
                  u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, ms);
    s.utc = buf;
    // the classic asctime form, as the result files' " Finish : " lines show it
    s.local = plat::date_time_text(l);
    return s;
}

std::string board_id_text(const std::string &scanned) {
    std::string id;
    for (unsigned char c : scanned)
        if (c >= 0x20 && c <= 0x7E) id += (char)c;
    const size_t a = id.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    id = id.substr(a, id.find_last_not_of(' ') - a + 1);
    return id.substr(0, BOARD_ID_MAX);
}

// Escaping the backslash itself keeps the decoding unambiguous: a literal \x41 in the input is
// stored as \x5Cx41 and comes back as the same four characters, not as "A".
std::string text_of_bytes(const std::string &raw) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out += (char)c;
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string bytes_of_text(const std::string &text) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs all four characters; a cut or malformed one, such as a final "\x4", is
        // copied through unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            digit(text[i + 2]) >= 0 && digit(text[i + 3]) >= 0) {
            out += (char)(digit(text[i + 2]) * 16 + digit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string value_text(const Measurement &m, const std::optional<double> &v) {
    if (!v) return "";
    char b[64];
    std::to_chars_result r{};
    const float f = (float)*v;
    // The float form is used only when it loses nothing: a double 0.1 marked single differs from
    // its nearest float and is written as a double.
    if (m.single && std::isfinite(*v) && (double)f == *v)
        r = std::to_chars(b, b + sizeof b, f); // the shortest text of the float judged
    else
        r = std::to_chars(b, b + sizeof b, *v);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(b, r.ptr);
}

std::string new_uuid() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        // May deliver fewer bytes than asked, hence the loop.
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (got < sizeof b) { // no kernel randomness: a seeded engine still gives distinct keys
        std::random_device rd;
        std::mt19937_64 g(((uint64_t)rd() << 32) ^ rd() ^ (uint64_t)::getpid());
        // Refills all 16 bytes, including those already received.
        for (auto &c : b) c = (unsigned char)g();
    }
    // Keeps the low four random bits: 0xAB becomes 0x4B.
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40); // version 4
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// Checks the form only; version and variant digits are not looked at.
bool is_uuid(const std::string &s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace records
