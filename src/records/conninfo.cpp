/*
 * Checks PostgreSQL connection strings with libpq's own parser and replaces passwords with "***"
 * in texts meant for display. Masking works on the raw text: uri_passwords and keyword_passwords
 * collect ranges and mask replaces them, so it does not depend on the string being parsable.
 * check_conninfo parses first, then holds the set options against OPTION_FORMS and compares the
 * host and port counts. redacted_conninfo instead rebuilds the string from the parsed options.
 */
#include "records/conninfo.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <utility>
#include <vector>

namespace records {

namespace {

// libpq ends its messages with a newline, which would split the sentence they are put into. Null
// gives an empty string.
std::string trimmed(const char *msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

using Range = std::pair<size_t, size_t>; // [begin, end) of a password in a text

// The cast is needed because isspace is undefined for negative values, which bytes of UTF-8 text
// are where char is signed.
bool is_space(char c) {
    return std::isspace((unsigned char)c) != 0;
}

// The passwords of the URIs in text: user:PASSWORD@ and ?password=PASSWORD.
void uri_passwords(const std::string &t, std::vector<Range> &out) {
    // The search goes on after each "://", so a text that holds several URIs is covered.
    for (size_t p = t.find("://"); p != std::string::npos; p = t.find("://", p + 3)) {
        const size_t from = p + 3;
        size_t to = from; // the URI ends at a blank or at the quote a message put around it
        while (to < t.size() && !is_space(t[to]) && t[to] != '"' && t[to] != '\'') ++to;
        // find looks beyond this URI, so a '?' at or after to, like npos, means that this URI has
        // no query.
        const size_t query = t.find('?', from);
        const size_t auth_end = query < to ? query : to;
        const size_t at = t.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
        if (at != std::string::npos && at >= from && at < auth_end) {
            const size_t colon = t.find(':', from);
            // In user@host:5432 the first colon comes after the '@', so there is no password to
            // mark.
            if (colon < at) out.push_back({colon + 1, at});
        }
        // q stands on the '?' first and on an '&' after that. When no further '&' is found, min
        // clips npos to the end of the URI and the loop stops.
        for (size_t q = query; q < to;) { // key=value&key=value
            const size_t next = std::min(t.find('&', q + 1), to);
            const size_t key = q + 1;
            // An empty value passes this test and gives an empty range, which mask drops.
            if (t.compare(key, 9, "password=") == 0 && key + 9 <= next)
                out.push_back({key + 9, next});
            q = next;
        }
    }
}

// The passwords of the key=value form: password=VALUE or password = 'VALUE with \' quotes'.
void keyword_passwords(const std::string &t, std::vector<Range> &out) {
    for (size_t p = t.find("password"); p != std::string::npos; p = t.find("password", p + 1)) {
        if (p > 0 && !is_space(t[p - 1])) continue; // another word, or a URI's query
        size_t v = p + 8;
        while (v < t.size() && is_space(t[v])) ++v;
        // Passes over prose and longer words such as "passwords", where no '=' follows.
        if (v >= t.size() || t[v] != '=') continue;
        ++v;
        while (v < t.size() && is_space(t[v])) ++v;
        size_t end = v;
        if (v < t.size() && t[v] == '\'') {
            // The extra step over a backslash keeps \' from ending the value. Without a closing
            // quote the range runs to the end of the text. The quotes belong to the range, so 'a
            // b' is replaced as a whole.
            for (end = v + 1; end < t.size() && t[end] != '\''; ++end)
                if (t[end] == '\\' && end + 1 < t.size()) ++end;
            if (end < t.size()) ++end; // the closing quote
        } else {
            while (end < t.size() && !is_space(t[end])) ++end;
        }
        if (end > v) out.push_back({v, end});
    }
}

// Both forms are searched for because a message can hold either. The ranges come back unsorted and
// may overlap, which mask allows for.
std::vector<Range> passwords(const std::string &t) {
    std::vector<Range> r;
    uri_passwords(t, r);
    keyword_passwords(t, r);
    return r;
}

std::string mask(const std::string &t, std::vector<Range> r) {
    std::string out = t;
    // from the end, so the earlier ranges stay where they are; overlapping ones are skipped
    std::sort(r.begin(), r.end());
    // Start of the range replaced last. From there on the text may have changed length, so a range
    // that reaches past it no longer has valid offsets; npos lets the first one through.
    size_t limit = std::string::npos;
    for (auto it = r.rbegin(); it != r.rend(); ++it) {
        if (it->second > limit || it->first >= it->second) continue;
        out.replace(it->first, it->second - it->first, "***");
        limit = it->first;
    }
    return out;
}

// An option libpq takes as text but uses only in one form.
struct OptionForm {
    const char *keyword;
    enum Kind { WHOLE_NUMBER, PORTS, ADDRESSES, ONE_OF } kind;
    const char *words; // ONE_OF: the words it takes, separated by blanks
};
// PQconninfoParse accepts these values without checking their form. An option that is not listed
// gets no form check. A ONE_OF entry must have words, since one_of reads them without a null
// check.
const OptionForm OPTION_FORMS[] = {
    {.keyword = "port", .kind = OptionForm::PORTS, .words = nullptr},
    {.keyword = "hostaddr", .kind = OptionForm::ADDRESSES, .words = nullptr},
    {.keyword = "connect_timeout", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "keepalives", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "keepalives_idle", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "keepalives_interval", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "keepalives_count", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "tcp_user_timeout", .kind = OptionForm::WHOLE_NUMBER, .words = nullptr},
    {.keyword = "sslmode",
     .kind = OptionForm::ONE_OF,
     .words = "disable allow prefer require verify-ca verify-full"},
    {.keyword = "gssencmode", .kind = OptionForm::ONE_OF, .words = "disable prefer require"},
    {.keyword = "channel_binding", .kind = OptionForm::ONE_OF, .words = "disable prefer require"},
    {.keyword = "target_session_attrs",
     .kind = OptionForm::ONE_OF,
     .words = "any read-write read-only primary standby prefer-standby"},
};

// Accepts blanks on both sides, as in " 5432 ", but refuses "54x" and an empty text. n is
// meaningful only when the result is true.
bool whole_number(const std::string &v, long &n) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    char *end = nullptr;
    n = std::strtol(v.c_str(), &end, 10);
    // An unmoved end means no digits were read. The INT limits matter where long is wider than
    // int.
    if (end == v.c_str() || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    while (*end && is_space(*end)) ++end;
    return *end == '\0';
}

// Keeps empty entries, so "a,,b" gives three and an empty text gives one. check_conninfo relies on
// this when it compares the number of hosts and ports.
std::vector<std::string> list_of(const std::string &v) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t c; (c = v.find(',', from)) != std::string::npos; from = c + 1)
        out.push_back(v.substr(from, c - from));
    out.push_back(v.substr(from));
    return out;
}

bool one_of(const char *words, const std::string &v) {
    for (const char *w = words; *w;) {
        const size_t n = std::strcspn(w, " ");
        // Comparing the lengths first keeps "prefer" from matching "prefer-standby".
        if (v.size() == n && v.compare(0, n, w, n) == 0) return true;
        w += n;
        while (*w == ' ') ++w;
    }
    return false;
}

// Why libpq could not use the value, or empty when it can.
std::string refusal(const OptionForm &f, const std::string &v) {
    long n = 0;
    switch (f.kind) {
    case OptionForm::WHOLE_NUMBER: return whole_number(v, n) ? "" : "it takes a whole number";
    case OptionForm::PORTS:
        // An empty entry is let through because libpq uses the default port for it, so
        // "5432,,5433" is accepted.
        for (const std::string &p : list_of(v))
            if (!p.empty() && (!whole_number(p, n) || n < 1 || n > 65535))
                return "it takes port numbers (1-65535)";
        return "";
    case OptionForm::ADDRESSES:
        for (const std::string &a : list_of(v)) {
            // Sixteen bytes hold an IPv6 address, the larger of the two kinds. Only inet_pton's
            // result is used.
            unsigned char buf[16];
            if (!a.empty() && inet_pton(AF_INET, a.c_str(), buf) != 1 &&
                inet_pton(AF_INET6, a.c_str(), buf) != 1)
                return "it takes numeric IP addresses";
        }
        return "";
    case OptionForm::ONE_OF:
        return one_of(f.words, v) ? "" : std::string("it takes one of: ") + f.words;
    }
    return "";
}

} // namespace

bool looks_like_conninfo(const std::string &t) {
    // rfind with position 0 can match only at the start. For the key=value form a single '='
    // anywhere decides.
    return t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0 ||
           t.find('=') != std::string::npos;
}

std::string masked_passwords(const std::string &text, const std::string &conninfo) {
    std::vector<Range> r = passwords(text);
    // A message may quote the password alone ("invalid percent-encoded token: "..."").
    for (const Range &p : passwords(conninfo)) {
        const std::string secret = conninfo.substr(p.first, p.second - p.first);
        // An empty secret would match at every position, so it is left out.
        for (size_t at = text.find(secret); !secret.empty() && at != std::string::npos;
             at = text.find(secret, at + 1)) {
            // The match must not touch a letter or digit on either side. A password "in" therefore
            // leaves the word "invalid" readable.
            const bool starts = at == 0 || !std::isalnum((unsigned char)text[at - 1]);
            const size_t end = at + secret.size();
            const bool ends = end == text.size() || !std::isalnum((unsigned char)text[end]);
            if (starts && ends) r.push_back({at, end});
        }
    }
    return mask(text, r);
}

bool check_conninfo(const std::string &conninfo, std::string &error) {
    char *msg = nullptr;
    // On failure this returns null and may set msg, which stays null when memory ran out.
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), &msg);
    if (!opts) {
        error = "cannot parse the PostgreSQL connection string '" + masked_passwords(conninfo) +
                "': " + masked_passwords(msg ? trimmed(msg) : "out of memory", conninfo);
        // libpq allocated msg, so libpq frees it; null is accepted here.
        PQfreemem(msg);
        return false;
    }
    std::string why_not;
    size_t hosts = 1, ports = 1;
    // The array ends at an entry with a null keyword. The loop also stops at the first refused
    // option, so one problem is reported at a time.
    for (PQconninfoOption *o = opts; o->keyword && why_not.empty(); ++o) {
        // Options the string leaves out have no value, and empty ones are treated the same way.
        if (!o->val || !*o->val) continue;
        const std::string key = o->keyword, val = o->val;
        // host and hostaddr may both be given, so the longer list counts.
        if (key == "host" || key == "hostaddr") hosts = std::max(hosts, list_of(val).size());
        if (key == "port") ports = list_of(val).size();
        for (const OptionForm &f : OPTION_FORMS) {
            if (key != f.keyword) continue;
            const std::string why = refusal(f, val);
            if (!why.empty())
                why_not = "the PostgreSQL connection string's " + key + " is '" + val +
                          "', which libpq cannot use: " + why;
        }
    }
    // A single port serves all hosts, so host=a,b port=5432 is accepted. host=a,b,c port=5432,5433
    // gives two ports for three hosts and is refused.
    if (why_not.empty() && ports > 1 && ports != hosts)
        why_not = "the PostgreSQL connection string names " + std::to_string(ports) +
                  " ports for " + std::to_string(hosts) + " hosts";
    // why_not holds its own copies of the key and value, so the options can be freed before it is
    // used.
    PQconninfoFree(opts);
    if (why_not.empty()) return true;
    error = why_not;
    return false;
}

std::string redacted_conninfo(const std::string &conninfo) {
    // The parser's message is not asked for, and a string that cannot be parsed is not echoed.
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), nullptr);
    if (!opts) return "(unparsable connection string)";
    std::string out;
    for (PQconninfoOption *o = opts; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        if (!out.empty()) out += ' ';
        // Options appear in libpq's order and without quoting, so the result is for reading and
        // may not parse again.
        out += o->keyword;
        out += '=';
        out += std::string(o->keyword) == "password" ? "***" : o->val;
    }
    PQconninfoFree(opts);
    return out;
}

} // namespace records
