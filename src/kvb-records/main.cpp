// kvb-records: lists, shows, exports and reports the station's test records, from its
// records.db or from a line's PostgreSQL database.
#include "kvb-records/replay.h"
#include "platform/version.h"
#include "records/conninfo.h"
#include "records/export.h"
#include "records/import.h"
#include "records/open_source.h"
#include "records/pg_store.h"
#include "records/report.h"
#include "records/sqlite_store.h"
#include "web/host_check.h"
#include "web/line_view.h"
#include "web/server.h"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The numbers in this text are plain characters, repeated from the code: the 20 of list and
// settings and serve's bounds of 2, 1 and 1000 have to be changed in both places.
const char *USAGE =
    "usage: kvb-records [--db FILE|CONNINFO] COMMAND [options]\n"
    "  --db FILE|CONNINFO   records.db of a station (default ./records.db), or a PostgreSQL\n"
    "                       connection string (postgresql://... or key=value ...)\n"
    "  --help, --version    this text; the program's version\n"
    "commands:\n"
    "  list [-n N] [filters]           the last N runs (default 20), newest first\n"
    "  show UUID [--trace]             one run with every step and measurement; --trace:\n"
    "                                  and its exchange, the steps between its lines\n"
    "  trace UUID                      the run's exchange in the trace format\n"
    "  limits [ID]                     the limit sets the records keep, with the stations that\n"
    "                                  ran them and since when; with ID (or its first digits):\n"
    "                                  that set's text\n"
    "  replay UUID [--station PATH] [--limits FILE] [--fast] [--keep]\n"
    "                                  runs the station (PATH, default the kvbstation beside\n"
    "                                  this program) headless in a start directory of its own\n"
    "                                  with the run's configuration, against the run's\n"
    "                                  handset, supply and jig; prints the recorded and the\n"
    "                                  replayed verdict, steps, measurements, result lines\n"
    "                                  and day-file record side by side; exit 0 when they\n"
    "                                  agree, 1 when they differ; under the run's own limit\n"
    "                                  set, or --limits FILE's, naming the verdicts it changes\n"
    "  settings [-n N]                 the last N settings changes (default 20)\n"
    "  outbox                          a station's records.db: what waits for the line server,\n"
    "                                  and what it refused (parked), with its message\n"
    "  export --format csv|jsonl [--out FILE] [filters]\n"
    "                                  csv: one row per measurement; jsonl: one run per line\n"
    "  report --out DIR [--station ID] [--procedure NAME] [--since DAY] [--until DAY]\n"
    "                                  DIR/index.html, an offline page with plots, and a page\n"
    "                                  DIR/runs/UUID.html for each failed run it lists\n"
    "  import SOURCE                   the runs of SOURCE (another records.db, or the JSON\n"
    "                                  Lines of export --format jsonl) into --db, each run\n"
    "                                  once: one it has as it is is skipped, one it has in\n"
    "                                  another form replaced; the runs still running are\n"
    "                                  left out\n"
    "  serve --http [ADDR:]PORT [--http-host NAME]... [--yield-target PCT] [--shift LIST]\n"
    "        [--spc-baseline N] [--spc-points N] [--standby CONNINFO]\n"
    "                                  the line's pages: one tile per station, live, a station's\n"
    "                                  page, the runs, a board's runs, the report (on 127.0.0.1\n"
    "                                  unless a numeric address is given); a tile is coloured\n"
    "                                  by its first-pass yield against PCT (default 95); the\n"
    "                                  shifts begin at the local times of LIST (HH:MM,...,\n"
    "                                  default 06:00,14:00,22:00); runs until SIGINT or SIGTERM.\n"
    "                                  Control charts: the shift's first N readings are the\n"
    "                                  baseline (default 20, 2 to 1000), the newest N after them\n"
    "                                  are judged (default 50, 1 to 1000); --standby: read the\n"
    "                                  pages from --db's hot standby\n"
    "filters: --procedure NAME --verdict pass|fail|aborted --station ID --board ID\n"
    "         --since YYYY-MM-DD --until YYYY-MM-DD (UTC days, both included)\n"
    "exit codes: 0 done, 1 the database could not be read, 2 bad command line\n";

// Every message goes out without the password of a connection string it may quote.
int usage_error(const std::string &msg) {
    std::fprintf(stderr, "kvb-records: %s (see --help)\n", records::masked_passwords(msg).c_str());
    // The exit code is returned and not passed to exit(), so a caller ends with `return
    // usage_error(...)` and its locals are still destroyed.
    return 2;
}

// Exit code 1 covers more than reading: an output file that cannot be opened, a failed flush and a
// failed import also end here.
int read_error(const std::string &msg) {
    std::fprintf(stderr, "kvb-records: %s\n", records::masked_passwords(msg).c_str());
    return 1;
}

// An empty string stands for an option that was not given, and misuse() and serve() depend on
// that, so a new option should start empty as well. The database path is the exception: it starts
// as records.db in the current directory.
struct Args {
    std::string db = "records.db", command, uuid, format, out, http;
    std::string yield_target, shifts;     // serve's
    std::string spc_baseline, spc_points; // serve's control charts
    std::string standby;                  // serve's: the hot standby the pages are read from
    std::string source;                   // import's
    std::string limit_set;                // limits' ID
    std::vector<std::string> http_hosts;
    bool trace = false;
    tool::ReplayOptions replay;
    records::Filter filter;
    // Needed beside filter.limit because the number alone does not tell a given -n from a default.
    // list and settings use 20 without it; report and import refuse it.
    bool limit_given = false;
};

// Walks the arguments once. Each is tried in turn as help or version, a command's own flag, an
// option with a value, and last as a positional word, whose meaning depends on the command read
// before it. A missing command is not an error here: main reports it after this returns true.
bool parse(int argc, char **argv, Args &a, std::string &error) {
    struct Value {
        const char *name;
        std::string *field;
    };
    std::string limit;
    // Each row ties an option to the field its value overwrites, so of a repeated option the last
    // one counts. The null field marks --http-host, whose values are collected in a list instead.
    const Value values[] = {{"--db", &a.db},
                            {"--format", &a.format},
                            {"--out", &a.out},
                            {"--procedure", &a.filter.procedure},
                            {"--verdict", &a.filter.verdict},
                            {"--station", &a.filter.station},
                            {"--board", &a.filter.board},
                            {"--since", &a.filter.since},
                            {"--until", &a.filter.until},
                            {"--http", &a.http},
                            {"--http-host", nullptr},
                            {"--spc-baseline", &a.spc_baseline},
                            {"--spc-points", &a.spc_points},
                            {"--yield-target", &a.yield_target},
                            {"--shift", &a.shifts},
                            {"--standby", &a.standby},
                            {"-n", &limit}};
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        // Returns before the filter check, and what follows on the line is not looked at: `--help
        // --bogus` prints the help, while `--bogus --help` stops at the first word.
        if (s == "--help" || s == "-h" || s == "--version") {
            a.command = s == "--version" ? "version" : "help";
            return true;
        }
        const Value *v = nullptr;
        for (const Value &x : values)
            if (s == x.name) v = &x;
        // --station is the station id of a filter, and the station program of a replay
        const Value program = {"--station", &a.replay.station};
        // The command must already have been read: in `replay UUID --station PATH` the value is a
        // program, in `--station PATH replay UUID` it goes to the filter. program lives as long as
        // this pass of the loop, just like v.
        if (s == "--station" && a.command == "replay") v = &program;
        const Value limits_file = {"--limits", &a.replay.limits};
        if (s == "--limits" && a.command == "replay") v = &limits_file;
        struct Flag {
            const char *name, *command;
            bool *field;
        };
        // A flag counts only after its own command: `show UUID --trace` sets it, `--trace show
        // UUID` is refused as an unknown option.
        const Flag flags[] = {{"--trace", "show", &a.trace},
                              {"--fast", "replay", &a.replay.fast},
                              {"--keep", "replay", &a.replay.keep}};
        bool flag = false;
        for (const Flag &f : flags)
            if (s == f.name && a.command == f.command) flag = *f.field = true;
        if (flag) continue;
        if (v) {
            // An empty value is refused like a missing one, because the rest of the program reads
            // an empty field as not given. Otherwise the next argument is taken as it is, even
            // with a leading dash, so `-n -5` reaches the number test below and fails there.
            if (i + 1 >= argc || !*argv[i + 1]) {
                error = "option '" + s + "' needs a value";
                return false;
            }
            ++i;
            if (v->field)
                *v->field = argv[i];
            else
                a.http_hosts.push_back(argv[i]);
            if (s == "-n") a.limit_given = true;
            continue;
        }
        if (!s.empty() && s[0] == '-') {
            error = "unknown option '" + s + "'";
            return false;
        }
        // The first bare word is the command, unchecked until main looks it up. A second one is
        // taken just by show, trace and replay as a UUID, by import as its source and by limits as
        // an ID; a third is refused.
        if (a.command.empty()) {
            a.command = s;
        } else if ((a.command == "show" || a.command == "trace" || a.command == "replay") &&
                   a.uuid.empty()) {
            a.uuid = s;
        } else if (a.command == "import" && a.source.empty()) {
            a.source = s;
        } else if (a.command == "limits" && a.limit_set.empty()) {
            a.limit_set = s;
        } else {
            error = "unexpected argument '" + s + "'";
            return false;
        }
    }
    if (a.limit_given) {
        char *end = nullptr;
        // strtol stops at the first character it cannot use, so anything left at end refuses the
        // text: `20` passes, `20x` leaves `x` and fails.
        long n = std::strtol(limit.c_str(), &end, 10);
        if (!end || *end || n < 0) {
            error = "option '-n' wants a whole number, not '" + limit + "'";
            return false;
        }
        a.filter.limit = n;
    }
    return records::check_filter(a.filter, error);
}

// A value as the shortest text that reads back to it; `none` for none.
std::string fmt(const records::Measurement &m, const std::optional<double> &v,
                const char *none = "-") {
    // A missing value comes back as the word null; show passes `open` for a missing limit and
    // leaves the dash for a missing reading.
    const std::string t = records::measurement_number(m, v);
    return t == "null" ? none : t;
}

// The line's pages until SIGINT or SIGTERM.
int serve(const Args &a) {
    web::LineConfig cfg;
    std::string err;
    if (a.http.empty()) return usage_error("serve wants --http [ADDR:]PORT");
    if (!web::parse_listen_address(a.http, cfg.address, cfg.port, err))
        return usage_error("option '--http': " + err);
    for (const std::string &name : a.http_hosts) {
        web::HostName ignored;
        if (!web::parse_host_name(name, cfg.port, ignored, err))
            return usage_error("option '--http-host': " + err);
    }
    // Each row refers to the given text and to the field in cfg, so a good number is written
    // straight into cfg through the reference; an option left out keeps the value cfg started
    // with.
    struct Count {
        const char *name;
        const std::string &text;
        int least;
        int &field;
    };
    const Count counts[] = {{"--spc-baseline", a.spc_baseline, 2, cfg.spc.baseline},
                            {"--spc-points", a.spc_points, 1, cfg.spc.points}};
    for (const Count &c : counts) {
        if (c.text.empty()) continue;
        char *end = nullptr;
        const long n = std::strtol(c.text.c_str(), &end, 10);
        // A number too large for long comes back as LONG_MAX and so fails the upper bound, which
        // also makes the cast to int below lossless. For --spc-baseline, 1 is refused and 2 is
        // taken.
        if (!end || *end || n < c.least || n > 1000)
            return usage_error(std::string("option '") + c.name + "' wants " +
                               std::to_string(c.least) + " to 1000, not '" + c.text + "'");
        c.field = (int)n;
    }
    if (!a.yield_target.empty()) {
        char *end = nullptr;
        const double v = std::strtod(a.yield_target.c_str(), &end);
        // Written as a negated range so that NaN, which strtod accepts as `nan`, is refused too:
        // both comparisons with it are false.
        if (!end || *end || !(v >= 0 && v <= 100))
            return usage_error("option '--yield-target' wants a percentage from 0 to 100, not '" +
                               a.yield_target + "'");
        cfg.rules.yield_target = v;
    }
    if (!a.shifts.empty() && !records::parse_shifts(a.shifts, cfg.rules.shift_starts_min, err))
        return usage_error("option '--shift': " + err);
    // The form of both connection strings is tested before either is opened, so a typing error
    // ends with exit code 2 and not as a failed connection with 1.
    if (records::looks_like_conninfo(a.db) && !records::check_conninfo(a.db, err))
        return usage_error("option '--db': " + err);
    if (!a.standby.empty() &&
        (!records::looks_like_conninfo(a.db) || !records::looks_like_conninfo(a.standby)))
        return usage_error("option '--standby' wants a PostgreSQL connection string, and --db "
                           "the line's primary server");
    if (!a.standby.empty() && !records::check_conninfo(a.standby, err))
        return usage_error("option '--standby': " + err);
    if (!a.standby.empty() && !records::open_source(a.standby, err)) return read_error(err);
    // A database that cannot be opened (a missing file, a server that does not answer) ends the
    // program at once with its reason, so its service manager tries again, instead of pages
    // that answer nothing but errors.
    if (!records::open_source(a.db, err)) {
        // one line for the journal of the service manager: the server's own lines joined
        std::string line;
        // Joins the lines with semicolons and drops the indentation after a break: `refused`, a
        // line break, a tab, `is it up?` and a final break become `refused; is it up?`. The last
        // break adds nothing, as no text follows it.
        for (size_t i = 0; i < err.size(); ++i) {
            if (err[i] != '\n') {
                line += err[i];
                continue;
            }
            while (i + 1 < err.size() && (err[i + 1] == '\t' || err[i + 1] == ' ')) ++i;
            if (i + 1 < err.size()) line += "; ";
        }
        return read_error(line);
    }
    cfg.db = a.db;
    cfg.standby = a.standby;
    cfg.host_names = a.http_hosts;
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    // sigwait needs both signals blocked; unblocked, their default action would end the process at
    // once. Blocking after the start would leave threads already running with the old mask.
    pthread_sigmask(SIG_BLOCK, &ends, nullptr); // the server's threads inherit it
    auto view = web::LineView::start(cfg, err);
    if (!view) return read_error(err);
    // An address with a colon is wrapped in square brackets, as a URL needs for IPv6: `::1`
    // becomes `[::1]`. The temporary strings live until printf has returned. A connection string
    // is printed redacted.
    std::printf("kvb-records: the line on http://%s:%d/ from %s\n",
                cfg.address.find(':') == std::string::npos ? cfg.address.c_str()
                                                           : ("[" + cfg.address + "]").c_str(),
                view->port(),
                records::looks_like_conninfo(a.db) ? records::redacted_conninfo(a.db).c_str()
                                                   : a.db.c_str());
    // Into a pipe or file stdout is fully buffered, and the program now sleeps in sigwait, so
    // without the flush the line would appear only at the end.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&ends, &sig);
    return 0;
}

// `import SOURCE`: the runs of another records.db or of JSON Lines into --db, which is made
// when it is a records.db that is not there yet.
int import_runs(const Args &a) {
    std::string err;
    if (a.source.empty()) return usage_error("import wants a SOURCE: a records.db or a .jsonl");
    if (records::looks_like_conninfo(a.db) && !records::check_conninfo(a.db, err))
        return usage_error("option '--db': " + err);
    // Exactly one of the two is set once the branches below are through, and it picks the
    // importer's constructor. Both are declared ahead of the importer, so they are destroyed after
    // it.
    std::unique_ptr<records::SqliteStore> journal;
    std::unique_ptr<records::PgStore> server;
    if (records::looks_like_conninfo(a.db)) {
        server = records::PgStore::connect(a.db, err);
        if (!server || !server->ensure_schema(err)) return read_error(err);
    } else {
        records::OpenFault fault;
        journal = records::SqliteStore::open(a.db, {}, fault, err);
        if (!journal) return read_error(err);
    }
    records::Importer in = journal ? records::Importer(*journal) : records::Importer(*server);
    if (!in.start(err)) return read_error(err);
    // SOURCE is a database when it is a connection string or an SQLite file; else JSON Lines.
    bool database = records::looks_like_conninfo(a.source);
    std::FILE *f = nullptr;
    if (!database) {
        f = a.source == "-" ? stdin : std::fopen(a.source.c_str(), "rb");
        if (!f) return read_error("cannot read '" + a.source + "': " + std::strerror(errno));
        char head[16] = {};
        // An SQLite file starts with 16 fixed bytes, the 15 characters of the literal and its
        // closing NUL, so all 16 are compared. A file with fewer than 16 bytes fails the read
        // count and is treated as JSON Lines.
        database = f != stdin && std::fread(head, 1, sizeof head, f) == sizeof head &&
                   std::memcmp(head, "SQLite format 3", 16) == 0;
        if (f != stdin && !database) std::rewind(f);
    }
    bool ok;
    if (database) {
        if (f) std::fclose(f);
        std::unique_ptr<records::Source> src = records::open_source(a.source, err);
        if (!src) return read_error(err);
        ok = in.from_source(*src, err);
    } else {
        ok = in.from_jsonl(f, a.source == "-" ? "standard input" : a.source, err);
        if (f != stdin) std::fclose(f);
    }
    // A separate text, so that finish cannot overwrite the reason in err when the import itself
    // failed. If both fail, the commit's reason is the one printed.
    std::string end_err;
    const bool committed = in.finish(end_err); // what was taken before a failure stays
    const records::ImportCounts &n = in.counts();
    std::printf("kvb-records: %ld runs added, %ld replaced, %ld already there", n.added, n.replaced,
                n.skipped);
    if (n.running) std::printf(", %ld still running left out", n.running);
    std::printf("\n");
    if (!committed) return read_error(end_err);
    return ok ? 0 : read_error(err);
}

// `list`: the runs the filters take, newest first.
int list(records::Source &src, Args &a) {
    std::string err;
    // The default is put into the filter itself, because list_runs is given its limit that way;
    // `-n 0` is passed on as 0 and not replaced.
    if (!a.limit_given) a.filter.limit = 20;
    std::vector<records::Run> runs;
    if (!records::list_runs(src, a.filter, runs, err)) return read_error(err);
    // the board before the verdict: the verdict and the attempts stay the last two fields
    std::printf("%-36s  %-24s  %-18s  %-12s  %-20s  %-7s  %s\n", "uuid", "started (UTC)",
                "procedure", "station", "board", "verdict", "attempts");
    // The widths pad but never cut, so a long name shifts its row instead of losing characters; an
    // empty board prints a dash, so the column is not blank.
    for (const records::Run &r : runs)
        std::printf("%-36s  %-24s  %-18s  %-12s  %-20s  %-7s  %d\n", r.uuid.c_str(),
                    r.started.utc.c_str(), r.procedure.c_str(), r.station.c_str(),
                    r.board_id.empty() ? "-" : r.board_id.c_str(), r.verdict.c_str(), r.attempts);
    return 0;
}

// `outbox`: what waits for the line server, and what it refused.
int outbox(records::Source &src, Args &a) {
    std::string err;
    // The queue belongs to SqliteStore and not to the general Source, hence the cast. misuse() has
    // already turned away a --db that is a connection string.
    auto *journal = dynamic_cast<records::SqliteStore *>(&src);
    std::vector<records::SqliteStore::Queued> queue;
    if (!journal || !journal->outbox(queue, err)) return read_error(err);
    long parked = 0;
    std::printf("%-36s  %-7s  %-7s  %-24s  %s\n", "uuid", "kind", "state", "parked (UTC)", "why");
    for (const records::SqliteStore::Queued &q : queue) {
        // A filled parked text is what marks an entry as refused, and the negated test adds 1 or
        // 0. Five entries with two parked end as `3 waiting, 2 parked`.
        parked += !q.parked.empty();
        std::printf("%-36s  %-7s  %-7s  %-24s  %s\n", q.uuid.c_str(), q.kind.c_str(),
                    q.parked.empty() ? "waiting" : "parked", q.parked_utc.c_str(),
                    q.parked.c_str());
    }
    std::printf("%ld waiting, %ld parked\n", (long)queue.size() - parked, parked);
    return 0;
}

// `settings`: the last settings changes.
int settings(records::Source &src, Args &a) {
    std::string err;
    std::vector<records::SettingChange> changes;
    if (!records::list_setting_changes(src, a.limit_given ? a.filter.limit : 20, changes, err))
        return read_error(err);
    for (const records::SettingChange &c : changes)
        std::printf("%s  %s  %s  %s: %s '%s' -> '%s'\n", c.at.utc.c_str(), c.uuid.c_str(),
                    c.station.c_str(), c.source.c_str(), c.field.c_str(), c.old_value.c_str(),
                    c.new_value.c_str());
    return 0;
}

// `show`: one run whole, and with --trace its exchange.
int show(records::Source &src, Args &a) {
    std::string err;
    records::Run r;
    if (!records::load_run(src, a.uuid, r, err)) return read_error(err);
    std::printf("run        %s\nprocedure  %s\nstation    %s (program %s)\n", r.uuid.c_str(),
                r.procedure.c_str(), r.station.c_str(), r.program_version.c_str());
    std::printf("started    %s  (%s)\n", r.started.utc.c_str(), r.started.local.c_str());
    if (!r.ended.utc.empty())
        std::printf("ended      %s  (%s), %.1f s\n", r.ended.utc.c_str(), r.ended.local.c_str(),
                    r.duration_s);
    std::printf("jig mode   %s\nattempts   %d\nhw version %s\nboard id   %s\nverdict    %s\n",
                r.jig_mode ? "yes" : "no", r.attempts, r.hw_version.c_str(),
                r.board_id.empty() ? "-" : r.board_id.c_str(), r.verdict.c_str());
    if (!r.result_file.empty()) std::printf("result file %s\n", r.result_file.c_str());
    if (r.limit_set.id.empty())
        std::printf("limit set  - (the station recorded none)\n");
    else
        std::printf("limit set  %s (%s, revision %s)\n", r.limit_set.id.c_str(),
                    r.limit_set.name.c_str(), r.limit_set.revision.c_str());
    // The name columns are as wide as their longest name and one more, so that what follows
    // a name always stands apart from it (a failure text runs to 45 characters).
    const auto name_width = [](const auto &rows) {
        // 32 is the least width: a longest name of 20 characters gives 32, one of 45 gives 46. The
        // result is an int because printf's `*` takes one.
        size_t w = 32;
        for (const auto &row : rows) w = std::max(w, row.name.size() + 1);
        return (int)w;
    };
    const int step_w = name_width(r.steps), measurement_w = name_width(r.measurements);
    std::printf("steps:\n");
    for (const records::Step &s : r.steps) {
        // Stays empty for a step without a recorded duration; the test is for presence, so a step
        // of zero seconds still prints 0.000 s.
        char took[32] = "";
        if (s.duration_s) std::snprintf(took, sizeof took, "%8.3f s", *s.duration_s);
        std::printf("  %d  %-*s %-7s  %s %s%s%s\n", s.attempt, step_w, s.name.c_str(),
                    s.verdict.c_str(), (s.started_utc.empty() ? s.at_utc : s.started_utc).c_str(),
                    took, s.failure.empty() ? "" : "  ", s.failure.c_str());
    }
    std::printf("measurements:\n");
    for (const records::Measurement &m : r.measurements) {
        // With either limit present the window is printed and a missing end reads open, as in `
        // [4.75 .. open]`; with neither it is left out. The limits are formatted with an empty
        // Measurement, not with m as the value is.
        const std::string window =
            m.low || m.high ? " [" + fmt({}, m.low, "open") + " .. " + fmt({}, m.high, "open") + "]"
                            : "";
        std::printf("  %d  %-*s %12s %-4s%s  %s%s%s%s\n", m.attempt, measurement_w, m.name.c_str(),
                    fmt(m, m.value).c_str(), m.unit.c_str(), window.c_str(), m.verdict.c_str(),
                    m.marginal ? " (marginal)" : "", m.reply.empty() ? "" : "  reply ",
                    m.reply.empty() ? "" : records::json_string(m.reply).c_str());
    }
    // The boxes that waited for the operator, none of it in a step's time; one without an end
    // was waiting when the run was cut short.
    if (!r.waits.empty()) std::printf("waiting for the operator:\n");
    for (const records::OperatorWait &w : r.waits) {
        char took[32] = "";
        if (w.duration_s) std::snprintf(took, sizeof took, "%8.3f s", *w.duration_s);
        std::printf("  %d  %s .. %s %s  %s\n", w.attempt, w.started_utc.c_str(),
                    w.ended_utc.empty() ? "(cut short)" : w.ended_utc.c_str(), took, w.box.c_str());
    }
    if (!r.result_lines.empty()) std::printf("result lines:\n");
    for (const records::ResultLine &l : r.result_lines)
        std::printf("  %s : %s\n", l.text.c_str(), l.verdict == records::PASS ? "OK" : "FAIL");
    if (a.trace) {
        std::printf("exchange (ms from the run's start):\n");
        // The text so far leaves the buffer before the call, so its order against the exchange
        // holds however that is written.
        std::fflush(stdout);
        return tool::print_trace_with_steps(src, a.uuid);
    }
    return 0;
}

// `limits`: the sets the records keep, or one set's text.
int limits(records::Source &src, Args &a) {
    std::string err;
    std::vector<records::LimitSetUse> sets;
    if (!records::list_limit_sets(src, sets, err)) return read_error(err);
    if (!a.limit_set.empty()) {
        // A prefix is enough, and the loop goes on after a match to find a second one: with ids
        // 3fa0 and 3f91, `3fa` picks the first and `3f` is refused. A given text longer than an id
        // never matches it.
        const records::LimitSetUse *found = nullptr;
        for (const records::LimitSetUse &u : sets) {
            if (u.set.id.compare(0, a.limit_set.size(), a.limit_set) != 0) continue;
            if (found) return read_error("limit set " + a.limit_set + " is more than one set's id");
            found = &u;
        }
        if (!found) return read_error("no limit set " + a.limit_set + " in " + src.describe());
        std::printf("# limit set %s\n%s", found->set.id.c_str(), found->set.text.c_str());
        return 0;
    }
    for (const records::LimitSetUse &u : sets) {
        std::printf("%s  %s, revision %s\n", u.set.id.c_str(), u.set.name.c_str(),
                    u.set.revision.c_str());
        for (const records::LimitSetUse::Station &s : u.stations)
            std::printf("  %-20s since %s, last run %s, %ld runs\n", s.station.c_str(),
                        s.first_utc.c_str(), s.last_utc.c_str(), s.runs);
    }
    return 0;
}

// `export`: CSV or JSON Lines, to a file or stdout.
int export_runs(records::Source &src, Args &a) {
    std::string err;
    // misuse() has let through csv and jsonl alone, so the second branch below is jsonl. Mode w
    // empties an old file, but main has opened the database before this runs, so a failed
    // connection leaves the old file as it was.
    FILE *out = stdout;
    if (!a.out.empty() && !(out = std::fopen(a.out.c_str(), "w")))
        return read_error("cannot write '" + a.out + "': " + std::strerror(errno));
    bool ok = a.format == "csv" ? records::export_csv(src, a.filter, out, err)
                                : records::export_jsonl(src, a.filter, out, err);
    // Writes are buffered, so a full disk or a file-size limit may first show in the flush. An
    // error the export has already reported is kept, as it came first.
    if (std::fflush(out) != 0 && ok) {
        ok = false;
        err = "cannot write the export: " + std::string(std::strerror(errno));
    }
    if (out != stdout) std::fclose(out);
    return ok ? 0 : read_error(err);
}

// `report`: the offline report's pages in --out.
int report(records::Source &src, Args &a) {
    std::string err;
    records::ReportSummary sum;
    if (!records::write_report(src, a.filter, a.out, sum, err)) return read_error(err);
    std::printf("%s/index.html: %ld runs, %d charts\n", a.out.c_str(), sum.runs, sum.charts);
    return 0;
}

int trace(records::Source &src, Args &a) {
    return tool::print_trace(src, a.uuid);
}
// Here exit code 1 can also mean that the replay differed from the record, as the usage text says,
// and not just that the database could not be read.
int replay(records::Source &src, Args &a) {
    return tool::replay_run(src, a.uuid, a.replay);
}

// main finds a row by name, lets misuse() check the options and then calls run with the opened
// source. A null run also marks import, which opens --db itself for writing.
struct Command {
    const char *name;
    bool wants_uuid;
    int (*run)(records::Source &, Args &); // null: serve, which opens the database itself
};
// Of the rows with a null run main tells import by its name and sends any other to serve, so a
// further such command needs its own branch there.
const Command COMMANDS[] = {
    {"list", false, list},      {"show", true, show},           {"settings", false, settings},
    {"outbox", false, outbox},  {"export", false, export_runs}, {"report", false, report},
    {"trace", true, trace},     {"replay", true, replay},       {"serve", false, nullptr},
    {"import", false, nullptr}, {"limits", false, limits},
};

// What is wrong with a known command's options, before any database is opened; empty: nothing.
std::string misuse(const Command &c, const Args &a) {
    // The UUID is checked for its form here, not for a run that has it. Without one the message
    // ends after the first part; with `abc` it goes on with `, not 'abc'`.
    if (c.wants_uuid && !records::is_uuid(a.uuid))
        return a.command + " wants a run's UUID" + (a.uuid.empty() ? "" : ", not '" + a.uuid + "'");
    if (a.command == "export" && a.format != "csv" && a.format != "jsonl")
        return "export wants --format csv or --format jsonl";
    if (a.command == "report" && a.out.empty()) return "report wants --out DIR";
    if (a.command == "report" && (!a.filter.verdict.empty() || a.limit_given))
        return "report takes a period, a station and a procedure, not --verdict or -n";
    // The control-chart options and --standby are missing from this list because the next two
    // tests refuse them for import as well.
    if (a.command == "import" &&
        (!a.http.empty() || !a.http_hosts.empty() || a.limit_given || !a.filter.procedure.empty() ||
         !a.filter.verdict.empty() || !a.filter.station.empty() || !a.filter.board.empty() ||
         !a.filter.since.empty() || !a.filter.until.empty() || !a.out.empty() ||
         !a.format.empty() || !a.yield_target.empty() || !a.shifts.empty()))
        return "import takes SOURCE and --db only";
    if (a.command != "serve" && (!a.spc_baseline.empty() || !a.spc_points.empty()))
        return "options '--spc-baseline' and '--spc-points' are for serve";
    if (!a.standby.empty() && a.command != "serve") return "option '--standby' is for serve";
    // serve and import leave here. The tests below are for commands that read an opened source;
    // serve has to accept the --http group, and import has already refused it.
    if (!c.run) return "";
    if (!a.http.empty() || !a.http_hosts.empty() || !a.yield_target.empty() || !a.shifts.empty())
        return "options '--http', '--http-host', '--yield-target' and '--shift' are for serve";
    if (a.command == "outbox" && records::looks_like_conninfo(a.db))
        return "outbox reads a station's records.db: a line server keeps no queue";
    return "";
}

} // namespace

int main(int argc, char **argv) {
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write (EFBIG) and is told
    Args a;
    std::string err;
    if (!parse(argc, argv, a, err)) return usage_error(err);
    if (a.command == "help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (a.command == "version") {
        std::puts("kvb-records " KVB_VERSION);
        return 0;
    }
    const Command *command = nullptr;
    for (const Command &c : COMMANDS)
        if (a.command == c.name) command = &c;
    if (!command)
        return usage_error(a.command.empty() ? "no command given"
                                             : "unknown command '" + a.command + "'");
    if (const std::string why = misuse(*command, a); !why.empty()) return usage_error(why);
    if (!command->run) return a.command == "import" ? import_runs(a) : serve(a);
    // A malformed connection string ends with 2 here, where a server that cannot be reached ends
    // with 1 below. import and serve make the same test themselves.
    if (records::looks_like_conninfo(a.db) && !records::check_conninfo(a.db, err))
        return usage_error("option '--db': " + err);
    std::unique_ptr<records::Source> src = records::open_source(a.db, err);
    if (!src) return read_error(err);
    return command->run(*src, a);
}
