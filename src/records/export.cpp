/*
 * Turns run records into text: one JSON object for a run, or CSV rows for its measurements. The
 * two exports hand for_each_run() a callback that formats a run and writes it to the open file as
 * it is delivered. Escaping and number formatting sit in small helpers that both formats build on,
 * with a missing number travelling as the word null until CSV turns it into an empty field. The
 * importer reads this JSON back and also compares two runs by it, so a changed field name, field
 * order or number format reaches beyond the exports.
 */
#include "records/export.h"
#include <charconv>
#include <cmath>

namespace records {

// Returns the text with its quotes. Control characters become escapes, so a line break inside a
// text cannot split the one line a run takes in a JSON Lines file. The loop variable is an
// unsigned char: as a signed char a byte from 0x80 up would be negative and pass the test for
// control characters below.
std::string json_string(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '<': o += "\\u003c"; break; // safe inside an HTML script element too
        default:
            if (c < 0x20 || c == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += (char)c;
            }
        }
    }
    return o + "\"";
}

// One pass over the input, so the & of an entity just written is not escaped again: <b> gives
// &lt;b&gt;.
std::string html_escape(const std::string &s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default: o += c;
        }
    }
    return o;
}

// Infinity and NaN have no form in JSON and become null. to_chars ignores the locale, so the
// decimal sign is a point whatever the program has set.
std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char b[64];
    // the shortest text that reads back as the same double (140, 0.0057, 1e+300)
    const auto r = std::to_chars(b, b + sizeof b, v);
    // to_chars writes no terminating zero; r.ptr marks the end of the text. The shortest form of a
    // double takes at most 24 characters, so 64 are enough.
    return std::string(b, r.ptr);
}

// The test comes before value_text() so that a missing or infinite number is the bare word null
// here; csv_number() compares with exactly that word.
std::string measurement_number(const Measurement &m, const std::optional<double> &v) {
    if (!v || !std::isfinite(*v)) return "null";
    return value_text(m, v);
}

namespace {
// For texts that may be absent: the empty string stands for "none" in a Run and is written as
// null. The importer's Fields::text() turns null back into an empty string for the fields it reads
// as nullable, so both sides must agree on which fields these are.
std::string json_opt(const std::string &s) {
    return s.empty() ? "null" : json_string(s);
}
} // namespace

// Builds the object by appending in a fixed order. The order matters because Importer::take()
// compares the JSON of a stored and an offered run as plain strings. The exchange is not part of
// it, so take() compares that separately. A run that has not ended has null for its end times and
// its duration, whatever duration_s holds; a socket of 0 or less is written as null too.
std::string run_json(const Run &r) {
    std::string o =
        "{\"uuid\":" + json_string(r.uuid) + ",\"station\":" + json_string(r.station) +
        ",\"program_version\":" + json_string(r.program_version) +
        ",\"procedure\":" + json_string(r.procedure) +
        ",\"started_utc\":" + json_string(r.started.utc) +
        ",\"started_local\":" + json_string(r.started.local) +
        ",\"ended_utc\":" + json_opt(r.ended.utc) + ",\"ended_local\":" + json_opt(r.ended.local) +
        ",\"duration_s\":" + (r.ended.utc.empty() ? "null" : json_number(r.duration_s)) +
        ",\"jig_mode\":" + (r.jig_mode ? "true" : "false") +
        ",\"attempts\":" + std::to_string(r.attempts) +
        ",\"hw_version\":" + json_string(r.hw_version) + ",\"board_id\":" + json_opt(r.board_id) +
        ",\"pc\":" + json_opt(r.pc) +
        ",\"socket\":" + (r.socket > 0 ? std::to_string(r.socket) : std::string("null")) +
        ",\"verdict\":" + json_string(r.verdict) + ",\"result_file\":" + json_opt(r.result_file) +
        ",\"steps\":[";
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const Step &s = r.steps[i];
        // The comma leads every item but the first, so no trailing one has to be removed. The
        // std::string makes the + a string concatenation; two literals cannot be added.
        o += (i ? ",{" : "{") + std::string("\"name\":") + json_string(s.name) +
             ",\"verdict\":" + json_string(s.verdict) +
             ",\"started_utc\":" + json_opt(s.started_utc) +
             ",\"duration_s\":" + (s.duration_s ? json_number(*s.duration_s) : "null") +
             ",\"at_utc\":" + json_string(s.at_utc) + ",\"attempt\":" + std::to_string(s.attempt) +
             ",\"failure\":" + json_opt(s.failure) + "}";
    }
    o += "],\"measurements\":[";
    for (size_t i = 0; i < r.measurements.size(); ++i) {
        const Measurement &m = r.measurements[i];
        // The limits go through measurement_number() with an empty Measurement, so nothing of m
        // shapes their text; the value goes with m itself, because value_text() formats it with
        // the measurement at hand.
        o += (i ? ",{" : "{") + std::string("\"name\":") + json_string(m.name) +
             ",\"value\":" + measurement_number(m, m.value) + ",\"unit\":" + json_string(m.unit) +
             ",\"low\":" + measurement_number({}, m.low) +
             ",\"high\":" + measurement_number({}, m.high) +
             ",\"verdict\":" + json_string(m.verdict) + ",\"attempt\":" + std::to_string(m.attempt);
        // Left out when empty rather than written as null; the importer reads the field only when
        // it is there and otherwise keeps the empty default.
        if (!m.reply.empty()) o += ",\"reply\":" + json_string(m.reply);
        o += "}";
    }
    o += "],\"result_lines\":[";
    for (size_t i = 0; i < r.result_lines.size(); ++i) {
        const ResultLine &l = r.result_lines[i];
        o += (i ? ",{" : "{") + std::string("\"text\":") + json_string(l.text) +
             ",\"verdict\":" + json_string(l.verdict) + "}";
    }
    o += "]";
    // the boxes that waited for the operator: only in a run that had one
    if (!r.waits.empty()) {
        o += ",\"operator_waits\":[";
        for (size_t i = 0; i < r.waits.size(); ++i) {
            const OperatorWait &w = r.waits[i];
            o += (i ? ",{" : "{") + std::string("\"box\":") + json_string(w.box) +
                 ",\"attempt\":" + std::to_string(w.attempt) +
                 ",\"started_utc\":" + json_string(w.started_utc) +
                 ",\"ended_utc\":" + json_opt(w.ended_utc) +
                 ",\"duration_s\":" + (w.duration_s ? json_number(*w.duration_s) : "null") + "}";
        }
        o += "]";
    }
    return o + "}";
}

namespace {

// One CSV field (RFC 4180). A text that a spreadsheet would take for a formula (the station
// id, a hardware version as the handset reported it) is led by an apostrophe.
std::string csv_text(const std::string &s) {
    std::string v = s;
    if (!v.empty() &&
        (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v = "'" + v;
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string o = "\"";
    for (char c : v) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

// A number as its shortest text; none (no value, an open limit) is an empty field.
std::string csv_number(const Measurement &m, const std::optional<double> &v) {
    const std::string t = measurement_number(m, v);
    return t == "null" ? "" : t;
}

} // namespace

// The header goes out before the source is read, so a filter that matches no run still leaves a
// file with its column names. A run without measurements adds no row.
bool export_csv(Source &src, const Filter &f, std::FILE *out, std::string &error) {
    std::fputs("run_uuid,station,program_version,procedure,started_utc,ended_utc,run_verdict,"
               "hw_version,board_id,measurement,attempt,value,unit,low,high,verdict,reply\n",
               out);
    return for_each_run(
        src, f,
        [&](const Run &r) {
            // The nine run columns are the same for each measurement, so they are built once per
            // run. With the eight added in the loop they make the header's 17 columns; a new
            // column has to go into both places at the same position.
            const std::string head = csv_text(r.uuid) + "," + csv_text(r.station) + "," +
                                     csv_text(r.program_version) + "," + csv_text(r.procedure) +
                                     "," + csv_text(r.started.utc) + "," + csv_text(r.ended.utc) +
                                     "," + csv_text(r.verdict) + "," + csv_text(r.hw_version) +
                                     "," + csv_text(r.board_id) + ",";
            for (const Measurement &m : r.measurements) {
                std::string line = head + csv_text(m.name) + "," + std::to_string(m.attempt) + "," +
                                   csv_number(m, m.value) + "," + csv_text(m.unit) + "," +
                                   csv_number({}, m.low) + "," + csv_number({}, m.high) + "," +
                                   csv_text(m.verdict) + "," + csv_text(m.reply) + "\n";
                std::fputs(line.c_str(), out);
            }
        },
        error);
}

// One run_json() text and a line end per run, the form from_jsonl() reads back. There is no header
// and no enclosing array, so files can be joined end to end.
bool export_jsonl(Source &src, const Filter &f, std::FILE *out, std::string &error) {
    return for_each_run(
        src, f,
        [&](const Run &r) {
            std::string line = run_json(r) + "\n";
            std::fputs(line.c_str(), out);
        },
        error);
}

} // namespace records
