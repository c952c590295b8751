/*
 * Reads limit sets from TOML text, writes them in one normal form, hashes that form into an id and
 * judges values against the installed set. A text goes through parse_limits, which checks its
 * bytes, parses it and lays each table it names over a copy of the built-in set; the caller's set
 * changes only when the whole text is accepted. LIMIT_RULES steers the reading: it settles which
 * names exist, their units and what their bounds may be. install_limits replaces the shared set
 * and its id together, and limits(), limits_id() and limit() read them.
 */
#include "records/limits.h"
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

// toml++'s internal checks are assertions, and in a build without assertions assumptions the
// compiler may build on; a malformed file reaches some of them (a bad key after "[["), where
// the parser goes on to report the error itself. They are off in every build, so that a bad
// file is a refused file, never an abort.
#define TOML_HEADER_ONLY 1
// The library's own output code is left out: limits_text writes the sets, so that their form stays
// under this code's control.
#define TOML_ENABLE_FORMATTERS 0
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace records {

namespace {
constexpr double BYTE_LEAST = 0, BYTE_MOST = 255;
// a supply's reply holds a float; 9.9E+37 is its mark of a value it could not measure
constexpr double REPLY_MOST = 9.9e37;
} // namespace

// The order of the rows is the order of limits_text, so moving, adding or renaming a row changes
// the id of a set whose windows are the same.
const std::vector<LimitRule> LIMIT_RULES = {
    {"OFF", "ADC", 152, 210, true, BYTE_LEAST, BYTE_MOST, false, "the stored byte"},
    {"TALK", "ADC", 184, 242, true, BYTE_LEAST, BYTE_MOST, false, "the stored byte"},
    {"FULL", "ADC", 40, 98, true, BYTE_LEAST, BYTE_MOST, false, "the stored byte"},
    {"sleep current", "A", 0.0057, 0.0135, false, -REPLY_MOST, REPLY_MOST, true,
     "the supply's reply"},
    {"sleep current peak", "A", 0.03, std::nullopt, false, -REPLY_MOST, REPLY_MOST, true,
     "the supply's reply"},
};

// The pointer leads into this set's own vector: it holds only as long as the set lives and its
// limits are not replaced.
const Limit *LimitSet::find(std::string_view n) const {
    for (const Limit &l : limits)
        if (l.name == n) return &l;
    return nullptr;
}

const LimitSet &builtin_limits() {
    // Built once, at the first call, from LIMIT_RULES, which must be constructed by then.
    static const LimitSet set = [] {
        LimitSet s;
        s.name = "KVB-Z730 main board";
        s.revision = "1";
        // One limit for each rule, in the rules' order, with no guard band; parse_limits_text
        // counts on each rule having its limit here.
        for (const LimitRule &r : LIMIT_RULES)
            s.limits.push_back({r.name, r.unit, r.low, r.high, 0, r.open});
        return s;
    }();
    return set;
}

namespace {

// With no precision given, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.0057 stays 0.0057. The ids hang on this spelling.
std::string number_text(double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    std::string s(b, r.ptr);
    // a whole number is written as one (152, not 152.0), the others as the shortest text
    return s;
}

std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

const LimitRule *rule_of(std::string_view name) {
    for (const LimitRule &r : LIMIT_RULES)
        if (name == r.name) return &r;
    return nullptr;
}

std::string where(const std::string &path, const toml::source_region &at) {
    return at.begin.line > 0 ? path + ":" + std::to_string(at.begin.line) + ": " : path + ": ";
}

std::string bound_text(const LimitRule &r) {
    return number_text(r.least) + " to " + number_text(r.most);
}

// One bound of a table: a number (a whole one where the rule wants it), within what holds it.
bool read_bound(const toml::table &t, const char *key, const LimitRule &r, double &out,
                const std::string &path, std::string &error) {
    const toml::node *n = t.get(key);
    // An absent key leaves `out` as it was and is no error here; read_limit has made sure
    // beforehand that the bounds the rule wants are present.
    if (!n) return true;
    std::optional<double> v;
    if (auto i = n->as_integer())
        v = (double)i->get();
    else if (auto f = n->as_floating_point())
        v = f->get();
    const std::string at = where(path, n->source());
    if (!v) {
        error = at + "[" + r.name + "] " + key + " is not a number";
        return false;
    }
    // TOML allows inf and nan. A nan has to be stopped here, as both comparisons of the range
    // check below would be false for it and let it through.
    if (!std::isfinite(*v)) {
        error = at + "[" + r.name + "] " + key + " is not a finite number";
        return false;
    }
    // It is the value that counts, not how it is spelt: for a byte's limit 152.0 is taken as 152,
    // while 152.5 is refused.
    if (r.whole && *v != std::floor(*v)) {
        error = at + "[" + r.name + "] " + key + " " + number_text(*v) +
                " is not a whole number (" + r.holds + " holds whole numbers)";
        return false;
    }
    if (*v < r.least || *v > r.most) {
        error = at + "[" + r.name + "] " + key + " " + number_text(*v) + " is outside what " +
                r.holds + " can hold (" + bound_text(r) + ")";
        return false;
    }
    out = *v;
    return true;
}

// A whole number is taken as its decimal text, so revision = 3 and revision = "3" give the same
// set and the same id. A fraction such as 1.2 without quotes is refused.
bool read_text(const toml::node &n, std::string &out, const std::string &what,
               const std::string &path, std::string &error) {
    if (auto s = n.as_string()) {
        out = s->get();
        return true;
    }
    if (auto i = n.as_integer()) { // a revision written as a number
        out = std::to_string(i->get());
        return true;
    }
    error = where(path, n.source()) + what + " is not a text";
    return false;
}

bool read_limit(const toml::table &t, const LimitRule &r, Limit &l, const std::string &path,
                const toml::source_region &at, std::string &error) {
    // Unknown keys are looked for first, so that a misspelt "hgih" is reported by its name and not
    // as a missing high.
    for (const auto &[key, node] : t) {
        const std::string_view k = key.str();
        if (k != "low" && k != "high" && k != "unit" && k != "guard") {
            error = where(path, node.source()) + "unknown key '" + std::string(k) + "' in [" +
                    r.name + "] (low, high, unit, guard)";
            return false;
        }
    }
    // A table gives its window whole: a lone low is refused rather than paired with the built-in
    // high.
    if (!t.get("low") || (r.high && !t.get("high"))) {
        error = where(path, at) + "[" + r.name + "] wants " + (r.high ? "low and high" : "low");
        return false;
    }
    if (!r.high && t.get("high")) {
        error = where(path, t.get("high")->source()) + "[" + r.name +
                "] has a low bound only (a reading above it passes)";
        return false;
    }
    // The unit may be left out, but one that is given must match the rule's exactly. Nothing is
    // converted, so a sleep current given in mA is refused instead of being read as amperes.
    if (const toml::node *u = t.get("unit")) {
        std::string unit;
        if (!read_text(*u, unit, "[" + std::string(r.name) + "] unit", path, error)) return false;
        if (unit != r.unit) {
            error = where(path, u->source()) + "[" + r.name + "] unit '" + unit + "' is not '" +
                    r.unit + "', the unit the station reads it in";
            return false;
        }
    }
    // For a limit with a low bound only, high stays 0 and is not used: each look at it is behind
    // r.high. A guard left out means 0.
    double low = 0, high = 0, guard = 0;
    if (!read_bound(t, "low", r, low, path, error)) return false;
    if (r.high && !read_bound(t, "high", r, high, path, error)) return false;
    if (const toml::node *g = t.get("guard")) {
        std::optional<double> v;
        if (auto i = g->as_integer())
            v = (double)i->get();
        else if (auto f = g->as_floating_point())
            v = f->get();
        if (!v || !std::isfinite(*v) || *v < 0) {
            error =
                where(path, g->source()) + "[" + r.name + "] guard is not a number of 0 or more";
            return false;
        }
        guard = *v;
    }
    // With equal bounds a closed window still holds that one value, but an open one holds none, so
    // low = high passes only for a closed limit.
    if (r.high && (r.open ? !(low < high) : !(low <= high))) {
        error = where(path, at) + "[" + r.name + "] window " + number_text(low) + " to " +
                number_text(high) + " is empty";
        return false;
    }
    // The two guard bands may meet but not overlap. For 152 to 210 a guard of 29 passes (181 <=
    // 181), leaving 181 as a full pass; 30 is refused (182 <= 180 is false).
    if (r.high && guard > 0 && !(low + guard <= high - guard)) {
        error = where(path, t.get("guard")->source()) + "[" + r.name + "] guard " +
                number_text(guard) + " covers the whole window";
        return false;
    }
    // The limit is written only after the last check. Its name, unit and `open` are not touched:
    // they come from the rule and not from the file.
    l.low = low;
    l.high = r.high ? std::optional<double>(high) : std::nullopt;
    l.guard = guard;
    return true;
}

} // namespace

// The id is the hash of this text, so any change to its layout, even a blank line, gives the same
// limits another id. The table names are quoted because some hold spaces, which a bare TOML key
// cannot. `open` is not written; a text read back takes it from the rule.
std::string limits_text(const LimitSet &set) {
    std::string out = "name = " + quoted(set.name) + "\nrevision = " + quoted(set.revision) + "\n";
    for (const Limit &l : set.limits) {
        out += "\n[" + quoted(l.name) + "]\nlow = " + number_text(l.low) + "\n";
        if (l.high) out += "high = " + number_text(*l.high) + "\n";
        out += "unit = " + quoted(l.unit) + "\n";
        if (l.guard > 0) out += "guard = " + number_text(l.guard) + "\n";
    }
    return out;
}

namespace {

// A message as one line: what the file's text brings into it (the parser quotes the character
// it saw, a key may hold an escaped line feed) with its control characters written as \xHH.
std::string one_line(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

bool parse_limits_text(std::string_view text, const std::string &path, LimitSet &out,
                       std::string &error);

} // namespace

// Errors are made one line here, in one place, whichever check raised them; `error` is left alone
// on success.
bool parse_limits(std::string_view text, const std::string &path, LimitSet &out,
                  std::string &error) {
    if (parse_limits_text(text, path, out, error)) return true;
    error = one_line(error);
    return false;
}

namespace {

bool parse_limits_text(std::string_view text, const std::string &path, LimitSet &out,
                       std::string &error) {
    // The file is plain ASCII text. A control character is no TOML outside a comment, and the
    // parser is given neither: its checks of some (a NUL in a key) are assertions, not errors,
    // and its table of the other characters reaches an "unreachable" point for some of them
    // (U+01BB), which a build may take for anything.
    int line = 1;
    // Runs over the whole text, comments included, before the parser sees any of it. The line is
    // counted along the way because there is no parser position yet to report.
    for (unsigned char c : text) {
        if (c == '\n') ++line;
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X", c);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            error = path + ":" + std::to_string(line) + ": control character " + b;
            return false;
        }
        if (c >= 0x80) {
            error = path + ":" + std::to_string(line) + ": byte " + b +
                    " (a limits file is plain ASCII text)";
            return false;
        }
    }
    toml::table doc;
    try {
        doc = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        error = where(path, e.source()) + std::string(e.description());
        return false;
    }
    // Starting from the built-in set keeps every limit the text does not name; an empty text gives
    // the built-in set itself. Work is done on this copy so that a failure half way leaves `out`
    // untouched.
    LimitSet set = builtin_limits();
    for (const auto &[key, node] : doc) {
        const std::string k(key.str());
        if (k == "name" || k == "revision") {
            if (!read_text(node, k == "name" ? set.name : set.revision, k, path, error))
                return false;
            continue;
        }
        const LimitRule *r = rule_of(k);
        if (!r) {
            error = where(path, node.source()) + "unknown limit '" + k + "'";
            return false;
        }
        const toml::table *t = node.as_table();
        if (!t) {
            error = where(path, node.source()) + "'" + k + "' is not a table of low, high, unit";
            return false;
        }
        // The search cannot come back empty: rule_of has found the name, and the built-in set has
        // a limit for each rule.
        Limit *l = nullptr;
        for (Limit &x : set.limits)
            if (x.name == k) l = &x;
        if (!read_limit(*t, *r, *l, path, node.source(), error)) return false;
    }
    out = std::move(set);
    return true;
}

} // namespace

bool read_limits_file(const std::string &path, LimitSet &out, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return parse_limits(s.str(), path, out, error);
}

// The text has no file, so "limit set" stands where the path would in an error, as in "limit
// set:3: ".
bool limits_of_text(std::string_view text, LimitSet &out, std::string &error) {
    return parse_limits(text, "limit set", out, error);
}

namespace {
// Filled during static initialisation, in the order written: LIMIT_RULES must stay above g_set in
// this file, and g_set above g_id.
LimitSet g_set = builtin_limits();
std::string g_id = limits_id(g_set);
} // namespace

// Set and id must change together, or a run would be recorded under the wrong id. No lock is
// taken, so nothing may read them meanwhile, and a reference got from limit() must not be kept
// across this call.
void install_limits(const LimitSet &set) {
    g_set = set;
    g_id = limits_id(set);
}
const LimitSet &limits() {
    return g_set;
}
const std::string &limits_id() {
    return g_id;
}
// An unknown name ends the program, so callers pass only names from LIMIT_RULES; for a name that
// may be missing there is LimitSet::find.
const Limit &limit(std::string_view name) {
    if (const Limit *l = g_set.find(name)) return *l;
    std::fprintf(stderr, "no limit named '%.*s'\n", (int)name.size(), name.data());
    std::abort();
}

// The built-in OFF window, 152 to 210, is open: 153 is inside, 152 and 210 are not. The sleep
// current's is closed, so 0.0057 itself passes. A nan is outside either kind, as its comparisons
// are false.
bool inside(const Limit &l, double v) {
    if (l.open) return v > l.low && (!l.high || v < *l.high);
    return v >= l.low && (!l.high || v <= *l.high);
}

bool marginal(const Limit &l, double v) {
    if (l.guard <= 0 || !inside(l, v)) return false;
    // With a guard of 5 on 152 to 210, 156 is marginal (4 from the bound) and 157 is not (exactly
    // 5); at the top 206 is and 205 is not.
    return v - l.low < l.guard || (l.high && *l.high - v < l.guard);
}

// SHA-256 (FIPS 180-4).
std::string sha256_hex(std::string_view data) {
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string m(data);
    const uint64_t bits = (uint64_t)data.size() * 8;
    // Padding fills the last block: a 0x80 byte, zeros up to 56 mod 64, then the bit length in 8
    // bytes, highest first. 3 bytes end as one block of 64; 56 bytes no longer leave room for the
    // length and end as two.
    m += (char)0x80;
    while (m.size() % 64 != 56) m += (char)0;
    for (int i = 7; i >= 0; --i) m += (char)((bits >> (8 * i)) & 0xFF);
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        // The step through unsigned char matters: where char is signed, a byte of 0x80 or more
        // would otherwise spread its sign over the upper bits of the word.
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t)(unsigned char)m[off + 4 * i] << 24 |
                   (uint32_t)(unsigned char)m[off + 4 * i + 1] << 16 |
                   (uint32_t)(unsigned char)m[off + 4 * i + 2] << 8 |
                   (uint32_t)(unsigned char)m[off + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = k + S1 + ch + K[i] + w[i];
            const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = S0 + mj;
            // The values move along from the last to the first, so each is copied before it is
            // overwritten; e needs d before d takes c. Here k is the eighth value, as h names the
            // state.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
    char out[65];
    // Each piece writes 8 digits and a NUL that the next piece overwrites; the last NUL falls on
    // out[64], which is why the buffer has 65 bytes.
    for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
    return std::string(out, 64);
}

// Name and revision are part of the hashed text, so a new revision gives a new id even when no
// window has changed.
std::string limits_id(const LimitSet &set) {
    return sha256_hex(limits_text(set));
}

} // namespace records
