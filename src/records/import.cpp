/*
 * Brings runs from another records source or from a JSON Lines file into a SQLite or PostgreSQL
 * store, adding new ones, skipping identical ones and replacing those that differ. JSON lines go
 * through a small reader into a generic tree, then through field checks into a Run; both inputs
 * meet in take(), which decides, and write(), which stores. start() has to come first, as it
 * collects the UUIDs the target has and chooses between one bulk transaction and smaller steps.
 * finish() has to come last, since the import functions leave the last open transaction to it.
 */
#include "records/import.h"
#include "records/exchange.h"
#include "records/export.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace records {

namespace {

// The JSON that run_json writes, read back: objects, arrays, strings, numbers, true, false,
// null. A value is kept as its kind and its text (a string unescaped, a number as written).
struct Json {
    // NUL is the default, so a Json that was just made is already a null; value() relies on this
    // when it reads the word null.
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    std::string text; // STRING: the text; NUMBER: as written; BOOL: "true" or "false"
    std::vector<Json> items;
    // A name that occurs twice in an object keeps its later value, since value() assigns into the
    // map.
    std::map<std::string, Json> fields;
    // Gives nullptr for an absent field, which callers tell apart from a field that is there and
    // null. A value that is no object has no fields and gives nullptr as well.
    const Json *get(const char *name) const {
        auto it = fields.find(name);
        return it == fields.end() ? nullptr : &it->second;
    }
};

// A recursive-descent reader with one cursor, at, that the methods move forward as they consume
// text. It holds a reference to the text, which must outlive the reader.
struct JsonReader {
    const std::string &s;
    size_t at = 0;
    std::string error;
    // Bounds the recursion of value(), so that a line of many opening brackets ends in an error
    // and not in an exhausted stack. A run needs little of it: its object is at depth 0, the steps
    // array at 1, a step at 2 and the step's fields at 3.
    static constexpr int MAX_DEPTH = 16;
    explicit JsonReader(const std::string &text) : s(text) {}

    // Keeps the first error, which is the innermost and most exact one, while the callers unwind.
    // Returns false so that a caller can return its result directly. The column counts bytes from
    // 1.
    bool fail(const std::string &why) {
        if (error.empty()) error = why + " at column " + std::to_string(at + 1);
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n'))
            ++at;
    }
    // Moves the cursor only on a match, so that one word after another can be tried at the same
    // place. Near the end of the text compare() sees fewer characters than the word has and finds
    // them unequal.
    bool literal(const char *word) {
        const size_t n = std::strlen(word);
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    // Reads four hex digits, each shifting the earlier ones up by four bits: 20ac gives 0x20AC.
    // The length is checked first, so the loop cannot run past the text.
    bool hex4(unsigned &v) {
        if (at + 4 > s.size()) return fail("a short \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[at++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return fail("a bad \\u escape");
        }
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. The text is
    // appended to out, so out must be empty at the start.
    bool string(std::string &out) {
        ++at; // the opening quote
        while (at < s.size() && s[at] != '"') {
            const char c = s[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character: leaving the loop here ends in the error for an
            // unended string below.
            if (at >= s.size()) break;
            const char e = s[at++];
            // Two tables read in step: the letter at a position of the first stands for the
            // character at that position of the second. An n is at index 5 in from, and to[5] is
            // the line feed.
            static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
            // strchr() also finds the terminating zero, so e is tested too; otherwise a zero byte
            // after a backslash would pass for an escape.
            if (const char *p = std::strchr(from, e); p && e) {
                out += to[p - from];
                continue;
            }
            unsigned v = 0;
            if (e != 'u') return fail("a bad escape");
            if (!hex4(v)) return false;
            // export writes every byte that is no printable ASCII as \u00XX: the byte itself
            if (v <= 0xFF) {
                out += (char)v;
                continue;
            }
            if (v >= 0xD800 && v <= 0xDBFF) { // a pair of surrogates: one code point
                unsigned lo = 0;
                // When hex4() has already failed, its own message stays, because fail() keeps the
                // first.
                if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                    return fail("a lone surrogate");
                v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            }
            // UTF-8 by hand: the branches write the lead byte and the middle bytes, and the line
            // after them adds the last six bits for all three lengths. 0x20AC gives E2 82 AC.
            // Values up to 0xFF have left above, so the two-byte form starts at 0x100.
            if (v < 0x800) {
                out += (char)(0xC0 | (v >> 6));
            } else if (v < 0x10000) {
                out += (char)(0xE0 | (v >> 12));
                out += (char)(0x80 | ((v >> 6) & 0x3F));
            } else {
                out += (char)(0xF0 | (v >> 18));
                out += (char)(0x80 | ((v >> 12) & 0x3F));
                out += (char)(0x80 | ((v >> 6) & 0x3F));
            }
            out += (char)(0x80 | (v & 0x3F));
        }
        if (at >= s.size()) return fail("an unended string");
        ++at;
        return true;
    }
    // Reads one value of any kind and leaves the cursor right behind it; blanks after it are the
    // caller's to skip. v must be newly made, since its text and items are appended to and null
    // leaves its kind as it is.
    bool value(Json &v, int depth) {
        if (depth > MAX_DEPTH) return fail("nested too deep");
        blanks();
        if (at >= s.size()) return fail("a value missing");
        const char c = s[at];
        if (c == '"') {
            v.kind = Json::STRING;
            return string(v.text);
        }
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            v.kind = object ? Json::OBJECT : Json::ARRAY;
            ++at;
            blanks();
            // The empty object or array is settled here, so the loop below can insist on an item
            // after each comma: [1,] fails because the second round finds no value before the
            // bracket.
            if (at < s.size() && s[at] == (object ? '}' : ']')) {
                ++at;
                return true;
            }
            for (;;) {
                blanks();
                std::string name;
                if (object) {
                    if (at >= s.size() || s[at] != '"') return fail("a field name missing");
                    if (!string(name)) return false;
                    blanks();
                    if (at >= s.size() || s[at] != ':') return fail("':' missing");
                    ++at;
                }
                Json item;
                if (!value(item, depth + 1)) return false;
                if (object)
                    v.fields[name] = std::move(item);
                else
                    v.items.push_back(std::move(item));
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == (object ? '}' : ']')) {
                    ++at;
                    return true;
                }
                return fail(object ? "',' or '}' missing" : "',' or ']' missing");
            }
        }
        // Nothing to set: v is already of kind NUL.
        if (literal("null")) return true;
        for (const char *word : {"true", "false"})
            if (literal(word)) {
                v.kind = Json::BOOL;
                v.text = word;
                return true;
            }
        // Only gathers the characters a number can consist of. Whether they form one is decided in
        // Fields::number(), where strtod() has to use up the whole text.
        const size_t from = at;
        while (at < s.size() && std::strchr("+-.0123456789eE", s[at])) ++at;
        if (at == from) return fail("an unknown value");
        v.kind = Json::NUMBER;
        v.text = s.substr(from, at - from);
        return true;
    }
};

// The fields of a run's JSON, each read into its place. A field missing, or of another kind,
// is an error naming it; null is taken where the export writes null.
struct Fields {
    const Json &o;
    // The caller's error text, shared by the checks of the run and of its items. It must be empty
    // at the start, because a text already there is taken for the first problem and kept.
    std::string &error;
    // Leads the messages and names the owner of the field, as in: a step's field 'name' missing.
    const char *what;
    bool bad(const char *name, const char *wants) {
        if (error.empty()) error = std::string(what) + " field '" + name + "' wants " + wants;
        return false;
    }
    const Json *field(const char *name) {
        const Json *v = o.get(name);
        if (!v && error.empty()) error = std::string(what) + " field '" + name + "' missing";
        return v;
    }
    // With nullable set, null is stored as an empty string, the reverse of the export's
    // json_opt(). Without it null is an error like any other wrong kind.
    bool text(const char *name, std::string &out, bool nullable = false) {
        const Json *v = field(name);
        if (!v) return false;
        if (v->kind == Json::NUL && nullable) return out.clear(), true;
        if (v->kind != Json::STRING) return bad(name, nullable ? "a string or null" : "a string");
        out = v->text;
        return true;
    }
    // Null empties the optional, which is how an open limit or a missing value comes back. errno
    // is cleared first because strtod() sets it on an error but does not reset it on success; with
    // that, 1e999 is refused as out of range.
    bool number(const char *name, std::optional<double> &out) {
        const Json *v = field(name);
        if (!v) return false;
        if (v->kind == Json::NUL) return out.reset(), true;
        char *end = nullptr;
        errno = 0;
        const double d = v->kind == Json::NUMBER ? std::strtod(v->text.c_str(), &end) : 0;
        if (v->kind != Json::NUMBER || !end || *end || errno == ERANGE)
            return bad(name, "a number or null");
        out = d;
        return true;
    }
    // Goes through number() and compares the value with its whole part: 2.5 becomes 2, differs and
    // is refused, while 2.0 is taken. Null is refused here although number() lets it pass.
    bool integer(const char *name, int &out) {
        std::optional<double> d;
        if (!number(name, d)) return false;
        if (!d || *d != (double)(int)*d) return bad(name, "a whole number");
        out = (int)*d;
        return true;
    }
    bool flag(const char *name, bool &out) {
        const Json *v = field(name);
        if (!v) return false;
        if (v->kind != Json::BOOL) return bad(name, "true or false");
        out = v->text == "true";
        return true;
    }
    // Returns nullptr with the error set both when the field is missing and when it is no array,
    // so callers need one test. An empty array is valid.
    const Json *array(const char *name) {
        const Json *v = field(name);
        if (v && v->kind != Json::ARRAY) return bad(name, "an array"), nullptr;
        return v;
    }
};

bool is_object(const Json &v, const char *what, std::string &error) {
    if (v.kind == Json::OBJECT) return true;
    error = std::string(what) + " is no object";
    return false;
}

} // namespace

// Fills a local Run and moves it to out at the very end, so a line that fails halfway leaves out
// as it was. Fields the reader does not know are ignored.
bool run_from_json(const std::string &line, Run &out, std::string &error) {
    error.clear(); // the fields' checks keep the first problem they find
    JsonReader rd(line);
    Json o;
    if (!rd.value(o, 0)) return error = rd.error, false;
    rd.blanks();
    // A line holds exactly one object; trailing blanks, such as the carriage return of a CRLF
    // file, were skipped just above.
    if (rd.at != line.size()) return error = "more after the run's object", false;
    if (!is_object(o, "the line", error)) return false;
    Run r;
    Fields f{o, error, "the run's"};
    std::optional<double> duration;
    // The && chain stops at the first field that fails, and that field's message is the one
    // reported.
    if (!(f.text("uuid", r.uuid) && f.text("station", r.station) &&
          f.text("program_version", r.program_version) && f.text("procedure", r.procedure) &&
          f.text("started_utc", r.started.utc) && f.text("started_local", r.started.local) &&
          f.text("ended_utc", r.ended.utc, true) && f.text("ended_local", r.ended.local, true) &&
          f.number("duration_s", duration) && f.flag("jig_mode", r.jig_mode) &&
          f.integer("attempts", r.attempts) && f.text("hw_version", r.hw_version) &&
          f.text("board_id", r.board_id, true) && f.text("verdict", r.verdict) &&
          f.text("result_file", r.result_file, true)))
        return false;
    // The PC and socket: in the runs of a station that keeps them (an older file has neither).
    if (o.get("pc") && !f.text("pc", r.pc, true)) return false;
    // Null means the run has no socket and leaves the Run's default in place. A number has to lie
    // within 1 to MAX_SOCKET, which matches the export writing 0 as null.
    if (const Json *sk = o.get("socket"); sk && sk->kind != Json::NUL) {
        if (!f.integer("socket", r.socket)) return false;
        if (r.socket < 1 || r.socket > MAX_SOCKET)
            return f.bad("socket",
                         ("a socket number from 1 to " + std::to_string(MAX_SOCKET)).c_str());
    }
    if (!is_uuid(r.uuid)) return error = "the run's uuid '" + r.uuid + "' is no UUID", false;
    // The export writes null for the duration of a run without an end, and it is taken back as 0.
    // Such a run gives the same JSON again, since run_json() goes by the end time there.
    r.duration_s = duration.value_or(0);
    const Json *steps = f.array("steps"), *ms = f.array("measurements"),
               *lines = f.array("result_lines");
    if (!steps || !ms || !lines) return false;
    for (const Json &j : steps->items) {
        if (!is_object(j, "a step", error)) return false;
        Step s;
        Fields g{j, error, "a step's"};
        if (!(g.text("name", s.name) && g.text("verdict", s.verdict) &&
              g.text("started_utc", s.started_utc, true) && g.number("duration_s", s.duration_s) &&
              g.text("at_utc", s.at_utc) && g.integer("attempt", s.attempt) &&
              g.text("failure", s.failure, true)))
            return false;
        r.steps.push_back(std::move(s));
    }
    for (const Json &j : ms->items) {
        if (!is_object(j, "a measurement", error)) return false;
        Measurement m;
        Fields g{j, error, "a measurement's"};
        if (!(g.text("name", m.name) && g.number("value", m.value) && g.text("unit", m.unit) &&
              g.number("low", m.low) && g.number("high", m.high) && g.text("verdict", m.verdict) &&
              g.integer("attempt", m.attempt)))
            return false;
        // Present only for a measurement that had a reply; once there, it must be a string and not
        // null.
        if (j.get("reply") && !g.text("reply", m.reply)) return false;
        r.measurements.push_back(std::move(m));
    }
    for (const Json &j : lines->items) {
        if (!is_object(j, "a result line", error)) return false;
        ResultLine l;
        Fields g{j, error, "a result line's"};
        if (!(g.text("text", l.text) && g.text("verdict", l.verdict))) return false;
        r.result_lines.push_back(std::move(l));
    }
    if (o.get("operator_waits")) { // only in a run that had one
        const Json *waits = f.array("operator_waits");
        if (!waits) return false;
        for (const Json &j : waits->items) {
            if (!is_object(j, "an operator's wait", error)) return false;
            OperatorWait w;
            Fields g{j, error, "an operator's wait's"};
            if (!(g.text("box", w.box) && g.integer("attempt", w.attempt) &&
                  g.text("started_utc", w.started_utc) && g.text("ended_utc", w.ended_utc, true) &&
                  g.number("duration_s", w.duration_s)))
                return false;
            r.waits.push_back(std::move(w));
        }
    }
    out = std::move(r);
    return true;
}

struct Importer::Known {
    std::unordered_set<std::string> uuids; // the runs the target has
};

// The store is kept under two pointers: target_ for reading it as any other Source, and journal_
// or server_ for the writes peculiar to its kind. The other methods tell the two kinds of target
// apart by which of these is set.
Importer::Importer(SqliteStore &target)
    : journal_(&target), target_(&target), known_(std::make_shared<Known>()) {}
Importer::Importer(PgStore &target)
    : server_(&target), target_(&target), known_(std::make_shared<Known>()) {}

// Reads the target's UUIDs once, so that take() can tell a new run from a known one without a
// query for each. Only a target without any runs is filled in bulk.
bool Importer::start(std::string &error) {
    std::string failed;
    {
        auto c = target_->query("SELECT uuid FROM runs", {});
        while (c->next()) known_->uuids.insert(c->text(0));
        if (c->failed()) failed = c->error;
    } // the cursor closed within its read
    if (server_) server_->end_read();
    if (!failed.empty()) return error = target_->describe() + ": " + failed, false;
    bulk_ = known_->uuids.empty();
    if (server_ && bulk_) { // one transaction, unless this role may not turn triggers off
        std::string why;
        if (!server_->begin_bulk(why)) {
            // Two kinds of failure: a refusal of bulk mode falls back to storing run by run
            // through push_run(), any other one ends the import.
            if (!server_->bulk_refused()) return error = why, false;
            bulk_ = false;
        } else {
            // Marks the transaction as open, so that write() does not begin it a second time and
            // finish() knows there is one to end.
            in_batch_ = 1;
        }
    }
    return true;
}

// Stores one run in one of three ways: inside the server's bulk transaction, by a push of its own
// to the server, or within a batch or bulk transaction of the SQLite store. fresh says that the
// target does not have the run yet. in_batch_ at 0 means that no transaction is open, and the next
// run opens one.
bool Importer::write(const Run &r, bool fresh, std::string &error) {
    if (server_ && bulk_) {
        if (in_batch_ == 0 && !server_->begin_bulk(error)) return false;
        in_batch_ = 1;
        if (server_->bulk_run(r, fresh, error)) return true;
        error = "run " + r.uuid + ": " + error;
        return false;
    }
    if (server_) {
        // in_batch_ stays 0 on this path, so finish() has nothing to end for it.
        if (server_->push_run(r, error)) return true;
        error = "run " + r.uuid + ": " + error;
        return false;
    }
    if (in_batch_ == 0 && !(bulk_ ? journal_->begin_bulk() : journal_->begin_batch())) {
        error = journal_->last_error();
        return false;
    }
    // add_run() takes a run the store does not have; one it has goes through finish_run() with the
    // new contents.
    if (!(fresh ? journal_->add_run(r) : journal_->finish_run(r))) {
        error = "run " + r.uuid + ": " + journal_->last_error();
        return false;
    }
    // a bulk import is one transaction: its figures are counted once, at its end
    if (++in_batch_ >= BATCH && !bulk_) return finish(error);
    return true;
}

// Decides what becomes of a run and counts it. The counts go up after a successful write, so a
// failed run is in none of them.
bool Importer::take(const Run &r, std::string &error) {
    if (r.verdict == RUNNING) { // its station marks it aborted at its next start
        ++counts_.running;
        return true;
    }
    if (known_->uuids.count(r.uuid)) {
        Run have;
        Exchange had;
        std::string err;
        // A stored run that cannot be loaded counts as different and is written again.
        bool same = load_run(*target_, r.uuid, have, err) && run_json(have) == run_json(r);
        // Compared only when the offered run brings an exchange. A run from JSON Lines has none,
        // and its absence alone must not make an identical run look changed.
        if (same && !r.exchange.empty()) {
            same = load_exchange(*target_, r.uuid, had, err) && had.trace == r.exchange.trace &&
                   had.config == r.exchange.config && had.calfile == r.exchange.calfile &&
                   had.day_record == r.exchange.day_record;
        }
        // Ends the read that the comparison began before anything is written to the same server.
        if (server_) server_->end_read();
        if (same) {
            ++counts_.skipped;
            return true;
        }
        if (!write(r, false, error)) return false;
        ++counts_.replaced;
        return true;
    }
    if (!write(r, true, error)) return false;
    // Entered once the write succeeded, so a second occurrence of the run in the same input is
    // compared with the stored one and not added twice.
    known_->uuids.insert(r.uuid);
    ++counts_.added;
    return true;
}

// Ends the open transaction, if there is one. write() calls it for a full batch and the user of
// the importer once after the last run. in_batch_ is cleared before the attempt, so a repeated
// call finds nothing open and returns true.
bool Importer::finish(std::string &error) {
    if (server_ && bulk_ && in_batch_) {
        in_batch_ = 0;
        if (server_->end_bulk(error)) return true;
        counts_.added = counts_.replaced = 0; // undone with the bulk import's transaction
        return false;
    }
    if (!journal_ || in_batch_ == 0) return true;
    in_batch_ = 0;
    if (bulk_ ? journal_->end_bulk() : journal_->end_batch()) return true;
    error = journal_->last_error();
    if (bulk_) counts_.added = counts_.replaced = 0; // undone with the bulk import's transaction
    return false;
}

// Copies the runs of another source, together with their exchanges, through take(). Errors of
// reading and of writing are kept in separate texts, so that one does not overwrite the other
// before it is known which to report.
bool Importer::from_source(Source &src, std::string &error) {
    bool ok = true;
    std::string read_err;
    // the exchanges read beside the runs, in the same order: one pass over each table
    ExchangeReader exchanges(src);
    Run whole;
    const bool read = for_each_run(
        src, Filter{},
        [&](const Run &r) {
            // The callback returns nothing and so cannot stop the pass; after a failed write the
            // remaining runs are passed over here, and the first error stays.
            if (!ok) return;
            whole = r;
            std::string none;
            // A run without a readable exchange is still imported, with the exchange emptied in
            // case take() had filled part of it. A source that failed meanwhile looks the same at
            // this point, which is why failed() is asked after the pass.
            if (!exchanges.take(r.uuid, whole.exchange, none)) whole.exchange = {};
            ok = take(whole, error);
        },
        read_err);
    if (!ok) return false;
    if (!read) return error = read_err, false;
    if (exchanges.failed(read_err)) return error = read_err, false;
    return true;
}

// Imports the lines one by one and stops at the first that is bad. Runs before it have already
// gone through take().
bool Importer::from_jsonl(std::FILE *in, const std::string &name, std::string &error) {
    std::string line;
    long number = 0;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') line += (char)c;
        // The end of the file right after a line end. A last line without a line end is not empty,
        // so it is still handled below before the loop ends.
        if (c == EOF && line.empty()) break;
        ++number;
        // Blank lines are passed over but have been counted, so the number in a message agrees
        // with what an editor shows.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Run r;
        std::string why;
        if (!run_from_json(line, r, why)) {
            error = name + ", line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (!take(r, error)) return false;
        if (c == EOF) break;
    }
    // fgetc() returns EOF for a read error as well as for the end of the file; without this test a
    // file cut short by an error would pass as complete.
    if (std::ferror(in)) {
        error = "cannot read '" + name + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace records
