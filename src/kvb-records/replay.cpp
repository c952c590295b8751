#include "kvb-records/replay.h"
#include "records/exchange.h"
#include "records/limits.h"
#include "records/sqlite_store.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tool {

namespace {

int fail(const std::string &msg) {
    std::fprintf(stderr, "kvb-records: %s\n", msg.c_str());
    return 1;
}

// A program beside this one, or the name alone (found on the PATH).
std::string beside_me(const std::string &name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/') + 1);
    return ::access((dir + name).c_str(), X_OK) == 0 ? dir + name : name;
}

bool write_bytes(const std::string &path, const std::string &bytes, std::string &error) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (out) return true;
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
}

// Starts argv with stdout to a pipe (returned in out_fd, or -1: to out_path) and stderr to
// err_path. -1 when it cannot be started.
pid_t spawn(const std::vector<std::string> &argv, int *out_fd, const std::string &out_path,
            const std::string &err_path) {
    int p[2] = {-1, -1};
    if (out_fd && ::pipe2(p, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (out_fd) {
            ::dup2(p[1], 1);
        } else {
            const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o >= 0) ::dup2(o, 1);
        }
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) ::dup2(e, 2);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    if (out_fd) {
        ::close(p[1]);
        *out_fd = p[0];
    }
    return pid;
}

// The first line the program writes, within seconds; empty when none came.
std::string first_line(int fd, int seconds) {
    std::string line;
    const int64_t end = (int64_t)std::time(nullptr) + seconds;
    while ((int64_t)std::time(nullptr) <= end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        const ssize_t r = ::read(fd, &c, 1);
        if (r <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

// Waits for the program at most seconds (then kills it); its exit code, or -1.
int wait_for(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (wait_for(pid, 5) == -1) return;
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The date and time texts of a record ("Tue Mar 15 10:20:30 1999"): a replay runs at another
// time.
std::string without_times(const std::string &line) {
    static const std::regex WHEN(
        R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    return std::regex_replace(line, WHEN, "(time)");
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(without_times(l));
    }
    return out;
}

// A step as the comparison shows it: attempt, name, verdict and a failure's box text (its
// times are the replay's own).
std::vector<std::string> step_lines(const records::Run &r) {
    std::vector<std::string> out;
    for (const records::Step &s : r.steps)
        out.push_back(std::to_string(s.attempt) + " " + s.name + " " + s.verdict +
                      (s.failure.empty() ? "" : " (" + s.failure + ")"));
    return out;
}

std::vector<std::string> measurement_lines(const records::Run &r) {
    std::vector<std::string> out;
    for (const records::Measurement &m : r.measurements) {
        const std::string v = m.value ? records::value_text(m, m.value) : "no value";
        out.push_back(std::to_string(m.attempt) + " " + m.name + " " + v + " " + m.unit + " " +
                      m.verdict + (m.marginal ? " (marginal)" : ""));
    }
    return out;
}

std::vector<std::string> result_lines(const records::Run &r) {
    std::vector<std::string> out;
    for (const records::ResultLine &l : r.result_lines)
        out.push_back(l.text + " : " + (l.verdict == records::PASS ? "OK" : "FAIL"));
    return out;
}

// Prints two columns under a heading, the lines both sides share side by side (the longest
// common sequence) and between them what differs, marked '*': the recorded lines on the left,
// the replayed on the right. Returns how many rows differ.
int side_by_side(const char *heading, const std::vector<std::string> &recorded,
                 const std::vector<std::string> &replayed) {
    constexpr int WIDTH = 56;
    const size_t n = recorded.size(), m = replayed.size();
    // common[i][j]: the longest common sequence of recorded[i..] and replayed[j..]
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = recorded[i] == replayed[j]
                               ? common[i + 1][j + 1] + 1
                               : std::max(common[i + 1][j], common[i][j + 1]);
    std::printf("%s\n  %-*s | %s\n", heading, WIDTH, "recorded", "replayed");
    int differ = 0;
    std::vector<std::string> left, right; // the lines of a stretch that differs
    auto flush = [&] {
        for (size_t k = 0; k < std::max(left.size(), right.size()); ++k) {
            ++differ;
            std::printf("* %-*s | %s\n", WIDTH, k < left.size() ? left[k].c_str() : "",
                        k < right.size() ? right[k].c_str() : "");
        }
        left.clear();
        right.clear();
    };
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && recorded[i] == replayed[j]) {
            flush();
            std::printf("  %-*s | %s\n", WIDTH, recorded[i].c_str(), replayed[j].c_str());
            ++i, ++j;
        } else if (j >= m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            left.push_back(recorded[i++]);
        } else {
            right.push_back(replayed[j++]);
        }
    }
    flush();
    return differ;
}

// The station run headless in `dir` against the run's equipment played back (the handset
// simulator's replay, the bus and jig replays), until it ends; false with error set when it did
// not run through.
bool run_station(const records::Run &rec, const std::string &dir, const std::string &station,
                 bool fast, bool board_id_prompt, std::string &equipment_err, std::string &error) {
    auto file = [&](const char *name) { return dir + "/" + name; };
    auto refuse = [&](const std::string &why) {
        error = why;
        return false;
    };
    std::vector<std::string> sim = {beside_me("kvb-handset-sim"), "--replay",
                                    file("exchange.trace")};
    if (fast) sim.push_back("--fast");
    int sim_out = -1;
    const pid_t sim_pid = spawn(sim, &sim_out, "", file("handset.err"));
    const std::string pty = sim_pid > 0 ? first_line(sim_out, 10) : "";
    if (pty.empty()) {
        if (sim_pid > 0) stop(sim_pid);
        return refuse("the replayed handset did not start: " + read_all(file("handset.err")));
    }
    std::vector<std::string> args = {station,
                                     "--dir",
                                     dir,
                                     "--display",
                                     "headless",
                                     "--keys",
                                     file("keys"),
                                     "--handset",
                                     pty,
                                     "--bus",
                                     "replay:" + file("exchange.trace"),
                                     "--jig",
                                     "none",
                                     "--sound",
                                     "none",
                                     "--station-id",
                                     rec.station.empty() ? "replay" : rec.station};
    if (board_id_prompt) { // the run was given its board's id: the replay gives it again
        args.push_back("--board-id");
        args.push_back("prompt");
    }
    // The replay's own records.db, in its start directory, holds the replayed run.
    const pid_t st = spawn(args, nullptr, file("station.out"), file("station.err"));
    if (st < 0) {
        stop(sim_pid);
        return refuse("cannot run the station '" + station + "'");
    }
    // the duration is a finite positive number of seconds within a trace's span
    // (records::replay_script refuses any other)
    const int code = wait_for(st, (int)rec.duration_s + 120);
    stop(sim_pid);
    ::close(sim_out);
    // what the replayed equipment told, for after the comparison
    equipment_err = read_all(file("station.err")) + read_all(file("handset.err"));
    if (code != 1) {
        std::fputs(equipment_err.c_str(), stderr);
        return refuse("the station ended with " + std::to_string(code) + " instead of 1");
    }
    return true;
}

// The run the replay kept in its own records.db, in `dir`.
bool load_replayed(const std::string &dir, const std::string &procedure, records::Run &rep,
                   std::string &error) {
    records::OpenFault fault;
    records::OpenOptions ro;
    ro.create = false;
    ro.read_only = true;
    auto replayed_db = records::SqliteStore::open(dir + "/records.db", ro, fault, error);
    if (!replayed_db) {
        error = "the replay kept no records: " + error;
        return false;
    }
    std::vector<records::Run> runs;
    records::Filter f;
    f.procedure = procedure;
    if (!records::list_runs(*replayed_db, f, runs, error)) return false;
    if (runs.empty()) {
        error = "the replay did not run the " + procedure;
        return false;
    }
    return records::load_run(*replayed_db, runs.front().uuid, rep, error) &&
           records::load_exchange(*replayed_db, rep.uuid, rep.exchange, error);
}

// Milliseconds from `from` to `to`, both ISO 8601 UTC texts of the records.
long long ms_between(const std::string &from, const std::string &to);

// The part of a run that lies before `ms` of its exchange (-1: all of it): its steps that
// ended by then, and the measurements of their attempts.
records::Run before(const records::Run &r, long long ms) {
    if (ms < 0) return r;
    records::Run out = r;
    out.steps.clear();
    out.measurements.clear();
    int last_attempt = 0;
    for (const records::Step &s : r.steps) {
        if (ms_between(r.started.utc, s.at_utc) >= ms) break;
        out.steps.push_back(s);
        last_attempt = s.attempt;
    }
    for (const records::Measurement &m : r.measurements)
        if (m.attempt <= last_attempt) out.measurements.push_back(m);
    return out;
}

// The replayed run's step in progress at `ms` of its exchange: "attempt N NAME".
std::string step_at(const records::Run &r, long long ms) {
    for (const records::Step &s : r.steps)
        if (ms_between(r.started.utc, s.at_utc) >= ms)
            return "attempt " + std::to_string(s.attempt) + " " + s.name;
    return "after its last step";
}

std::string or_none(const std::string &s) {
    return s.empty() ? "(none)" : s;
}

std::string set_line(const records::Run &r) {
    if (r.limit_set.id.empty()) return "none recorded";
    return r.limit_set.id.substr(0, 12) + " " + r.limit_set.name + ", revision " +
           r.limit_set.revision;
}

// The verdicts of the same readings and steps (in order, of the same attempt and name) that
// the replay gave otherwise, and the run's own.
std::vector<std::string> changed_verdicts(const records::Run &rec, const records::Run &rep,
                                          bool whole) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rec.measurements.size() && i < rep.measurements.size(); ++i) {
        const records::Measurement &a = rec.measurements[i], &b = rep.measurements[i];
        if (a.attempt != b.attempt || a.name != b.name) break;
        if (a.verdict != b.verdict || a.marginal != b.marginal)
            out.push_back(std::to_string(a.attempt) + " " + a.name + " " +
                          (a.value ? records::value_text(a, a.value) : "no value") + " " + a.unit +
                          ": " + a.verdict + (a.marginal ? " (marginal)" : "") + " -> " +
                          b.verdict + (b.marginal ? " (marginal)" : ""));
    }
    for (size_t i = 0; i < rec.steps.size() && i < rep.steps.size(); ++i) {
        const records::Step &a = rec.steps[i], &b = rep.steps[i];
        if (a.attempt != b.attempt || a.name != b.name) break;
        if (a.verdict != b.verdict)
            out.push_back(std::to_string(a.attempt) + " " + a.name + ": " + a.verdict + " -> " +
                          b.verdict);
    }
    if (whole && rec.verdict != rep.verdict)
        out.push_back("run: " + rec.verdict + " -> " + rep.verdict);
    return out;
}

// The recorded and the replayed run side by side; 0 when they agree, 1 when they differ.
// Where the replay left the run's path, what it did from there on is the replay's own and
// not the run's: only the part before is compared.
int compare(const records::Run &rec, const records::Run &rep, const std::string &station) {
    std::printf("run %s (%s, %s, station %s, program %s)\nreplayed by %s\n\n", rec.uuid.c_str(),
                rec.procedure.c_str(), rec.started.utc.c_str(), rec.station.c_str(),
                rec.program_version.c_str(), station.c_str());
    const records::Departure d = records::find_departure(rec.exchange.trace, rep.exchange.trace);
    const records::Run rec_part = d.left ? before(rec, d.recorded_ms) : rec;
    const records::Run rep_part = d.left ? before(rep, d.replayed_ms) : rep;
    int differ = 0;
    differ +=
        side_by_side("verdict", {rec.verdict}, {d.left ? "(left the recorded path)" : rep.verdict});
    differ += side_by_side("\nboard id", {or_none(rec.board_id)}, {or_none(rep.board_id)});
    // the limits each was judged by (a run of a station that recorded none differs in nothing)
    std::printf("\nlimit set\n  recorded  %s\n  replayed  %s\n", set_line(rec).c_str(),
                set_line(rep).c_str());
    differ += side_by_side("\nsteps (attempt, step, verdict)", step_lines(rec_part),
                           step_lines(rep_part));
    differ += side_by_side("\nmeasurements (attempt, name, value, unit, verdict)",
                           measurement_lines(rec_part), measurement_lines(rep_part));
    if (d.left) {
        std::printf("\nresult lines and day-file record\n  not compared: the replay wrote them "
                    "after it left the recorded path\n");
        std::printf("\nthe replayed run leaves the recorded path here (%s, %s)\n  the run had %s "
                    "there; the replay is compared up to there\n",
                    step_at(rep, d.replayed_ms).c_str(), d.request.c_str(), d.had.c_str());
    } else {
        differ += side_by_side("\nresult lines", result_lines(rec), result_lines(rep));
        differ += side_by_side("\nday-file record", lines_of(rec.exchange.day_record),
                               lines_of(rep.exchange.day_record));
    }
    const std::vector<std::string> changed = changed_verdicts(rec_part, rep_part, !d.left);
    if (!changed.empty()) {
        std::printf("\nverdicts that change\n");
        for (const std::string &c : changed) std::printf("  %s\n", c.c_str());
    }
    if (differ || d.left)
        std::printf("\nthe replay differs from the run: %d line%s marked '*'\n", differ,
                    differ == 1 ? "" : "s");
    else
        std::printf("\nthe replay agrees with the run\n");
    return differ || d.left ? 1 : 0;
}

} // namespace

int replay_run(records::Source &src, const std::string &uuid, const ReplayOptions &o) {
    records::Run rec;
    std::string err;
    if (!records::load_run(src, uuid, rec, err)) return fail(err);
    if (!records::load_exchange(src, uuid, rec.exchange, err)) return fail(err);
    if (rec.exchange.config.size() != 129)
        return fail("run " + uuid + " kept no configuration record: it cannot be replayed");
    if (rec.jig_mode)
        return fail("run " + uuid +
                    " ran in jig mode: a replay runs the station without the jig loop");
    records::ReplayScript script;
    if (!records::replay_script(rec, script, err)) return fail(err);

    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvb-replay-XXXXXX";
    if (!::mkdtemp(dir.data()))
        return fail("cannot make a start directory: " + std::string(std::strerror(errno)));
    // The start directory goes when the replay ends, however it ends, unless it is to be kept.
    struct Cleanup {
        const std::string &dir;
        bool keep;
        ~Cleanup() {
            std::error_code ec;
            if (keep)
                std::printf("start directory of the replay: %s\n", dir.c_str());
            else
                std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir, o.keep};
    auto file = [&](const char *name) { return dir + "/" + name; };
    if (!write_bytes(file("KVBZ730.CFG"), rec.exchange.config, err) ||
        (!rec.exchange.calfile.empty() &&
         !write_bytes(file("def.cal"), rec.exchange.calfile, err)) ||
        !write_bytes(file("exchange.trace"), rec.exchange.trace, err) ||
        !write_bytes(file("keys"), script.keys, err))
        return fail(err);
    // The replay judges by the run's own limit set (written out as the start directory's
    // limits file when it is not the built-in one), or by the file given.
    std::string set_text;
    if (!o.limits.empty()) {
        records::LimitSet set;
        if (!records::read_limits_file(o.limits, set, err)) return fail(err);
        set_text = records::limits_text(set);
    } else if (!rec.limit_set.text.empty() &&
               rec.limit_set.id != records::limits_id(records::builtin_limits())) {
        set_text = rec.limit_set.text;
    }
    if (!set_text.empty() && !write_bytes(file(records::LIMITS_FILE), set_text, err))
        return fail(err);

    const std::string station = o.station.empty() ? beside_me("kvbstation") : o.station;
    std::string equipment_err;
    if (!run_station(rec, dir, station, o.fast, script.board_id_prompt, equipment_err, err))
        return fail(err);
    records::Run rep;
    if (!load_replayed(dir, rec.procedure, rep, err)) {
        std::fputs(equipment_err.c_str(), stderr);
        return fail(err);
    }
    const int code = compare(rec, rep, station);
    // what the replayed equipment told follows the comparison
    std::fflush(stdout);
    std::fputs(equipment_err.c_str(), stderr);
    return code;
}

int print_trace(records::Source &src, const std::string &uuid) {
    records::Exchange x;
    std::string err;
    if (!records::load_exchange(src, uuid, x, err)) return fail(err);
    std::fwrite(x.trace.data(), 1, x.trace.size(), stdout);
    return 0;
}

namespace {
long long ms_between(const std::string &from, const std::string &to) {
    auto ms_of = [](const std::string &t) -> long long {
        std::tm tm{};
        int ms = 0;
        if (std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) < 6)
            return 0;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return (long long)timegm(&tm) * 1000 + ms;
    };
    return ms_of(to) - ms_of(from);
}
} // namespace

int print_trace_with_steps(records::Source &src, const std::string &uuid) {
    records::Run r;
    std::string err;
    if (!records::load_run(src, uuid, r, err)) return fail(err);
    if (!records::load_exchange(src, uuid, r.exchange, err)) return fail(err);
    size_t next = 0;
    auto steps_until = [&](long long ms) {
        for (; next < r.steps.size(); ++next) {
            const records::Step &s = r.steps[next];
            // a step stands where it began (where it ended, in records that kept no start)
            const long long at =
                ms_between(r.started.utc, s.started_utc.empty() ? s.at_utc : s.started_utc);
            if (at > ms) return;
            std::printf("%lld step %d %s: %s%s%s\n", at, s.attempt, s.name.c_str(),
                        s.verdict.c_str(), s.failure.empty() ? "" : " - ", s.failure.c_str());
        }
    };
    std::istringstream in(r.exchange.trace);
    std::string line;
    while (std::getline(in, line)) {
        steps_until(std::strtoll(line.c_str(), nullptr, 10));
        std::printf("%s\n", line.c_str());
    }
    steps_until(1LL << 62);
    return 0;
}

} // namespace tool
