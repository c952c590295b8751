// What a line's PostgreSQL server answers - or whatever answers on its port: whether the
// connection comes up, every statement's status, rows of any values in any number of columns,
// the count of rows a command touched, error messages, a server that goes away - into what
// kvb-records reads through it (listing, loading, the exports, the report) and into the
// sender that empties the station's queue of records into it. The client library is fuzzpq
// (fuzz/pqlib), loaded in place of libpq.so.5, which answers every call from the input.
//
// Input: one byte of choices (bit 0: the sender instead of the readers; bit 1: the readers
// also write the report; bits 2-3: their verdict filter), then the server's answers. The
// sender's journal is a records.db holding three runs and a settings change, all queued
// afresh for every input; it connects, checks the schema and sends what is queued, three
// times over (as its worker retries), and what it took off the queue must be what the server
// took: a record the server did not commit stays queued. A record the server refused for what
// it holds (an error of SQLSTATE class 22, 23 or 54) is parked, not taken off, and never one
// the server took; what was parked waits again for the next input, as at a sender's start.
#include "fuzz_records.h"
#include "fuzz_station.h"
#include "records/open_source.h"
#include "records/outbox.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include <dlfcn.h>
#include <set>

namespace {

constexpr const char *CONNINFO = "host=line-server dbname=records";
constexpr const char *JOURNAL = "records.db";
constexpr const char *REPORT_DIR = "report";
std::FILE *sink;
void (*server_input)(const uint8_t *, size_t);
int (*server_took)(const char *);
records::SqliteStore *journal;
std::vector<records::Run> runs;
records::SettingChange change;

void make_records() {
    records::Run a;
    a.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    a.station = "line-3";
    a.program_version = "2.1";
    a.procedure = "Board Test";
    a.started = records::stamp_of(1700000000000);
    a.ended = records::stamp_of(1700000042000);
    a.duration_s = 42;
    a.attempts = 1;
    a.hw_version = "KVB-Z730 rev C";
    a.verdict = records::FAIL;
    a.steps = {{"Supply current", records::PASS, a.started.utc, 1, a.started.utc, 0.5, ""},
               {"Battery voltage", records::FAIL, a.ended.utc, 1, a.started.utc, 41.5,
                "FAIL.. Battery voltage"}};
    a.measurements = {
        {"Supply current", 0.123, "A", 0.05, 0.2, records::PASS, 1, false, ""},
        {"Battery voltage", std::nullopt, "V", 3.5, std::nullopt, records::FAIL, 1, true, "nan"}};
    a.result_lines = {{"Battery voltage [nan]", records::FAIL}};
    a.result_file = "written";
    records::Run b = a;
    b.uuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    b.verdict = records::PASS;
    b.steps.resize(1);
    b.measurements.clear();
    records::Run c = a;
    c.uuid = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";
    c.ended = {};
    c.duration_s = 0;
    c.verdict = records::ABORTED;
    c.steps.clear();
    c.measurements.clear();
    runs = {a, b, c};
    change.uuid = "16fd2706-8baf-433b-82eb-8c7fada847da";
    change.station = "line-3";
    change.program_version = "2.1";
    change.at = records::stamp_of(1700000100000);
    change.source = "Configuration";
    change.field = "supply";
    change.old_value = "0";
    change.new_value = "1";
}

// What is in the queue, waiting or parked.
std::set<std::string> queued() {
    std::set<std::string> out;
    std::vector<records::SqliteStore::Queued> q;
    std::string error;
    if (!journal->outbox(q, error)) fuzzst::fail(error);
    for (const records::SqliteStore::Queued &e : q) out.insert(e.uuid);
    return out;
}

// Every fixture record the last input sent queued again (the journal's own writes).
void queue_everything() {
    const std::set<std::string> now = queued();
    for (const records::Run &r : runs)
        if (!now.count(r.uuid) && !journal->finish_run(r)) fuzzst::fail(journal->last_error());
    if (!now.count(change.uuid) && !journal->add_setting_change(change))
        fuzzst::fail(journal->last_error());
}

// What must hold of the sender whatever the server answers.
void check(bool what, const char *why) {
    if (!what) fuzzst::fail(why);
}

void send_queue() {
    if (journal->unpark() < 0) fuzzst::fail(journal->last_error());
    queue_everything();
    const std::set<std::string> before = queued();
    check(before.size() == runs.size() + 1, "the fixture records are not all queued");
    long sent = 0;
    for (int round = 0; round < 3; ++round) {
        std::string error;
        std::unique_ptr<records::PgStore> pg = records::PgStore::connect(CONNINFO, error);
        if (pg && !pg->ensure_schema(error)) pg.reset();
        if (!pg) continue;
        const std::vector<records::SqliteStore::Pending> queue = journal->pending(100);
        if (queue.empty()) break;
        std::set<std::string> taken_before;
        for (const records::SqliteStore::Pending &p : queue)
            if (server_took(p.uuid.c_str())) taken_before.insert(p.uuid);
        long told = 0;
        const records::SendPass pass = records::send_queued(
            *journal, *pg, queue, [] { return false; }, [&] { ++told; });
        check(told == pass.sent, "the pass counted its records otherwise than it told them");
        check(pass.trouble || pass.sent + (long)pass.parked.size() == (long)queue.size(),
              "a pass without trouble left records waiting");
        check(!pass.trouble || !pass.error.empty(), "a record left queued without a reason");
        check(pass.sent + (long)pass.parked.size() <= (long)queue.size(),
              "the pass sent or parked more records than it was given");
        for (const records::SendPass::Parked &p : pass.parked) {
            // (one the server took in an earlier round may be refused when sent again)
            check(taken_before.count(p.uuid) || !server_took(p.uuid.c_str()),
                  "a record the server took was parked");
            check(!p.why.empty(), "a record parked without the server's message");
        }
        sent += pass.sent;
    }
    const std::set<std::string> after = queued();
    for (const std::string &uuid : before)
        if (!after.count(uuid))
            check(server_took(uuid.c_str()), "a record the server did not take left the queue");
    check((long)(before.size() - after.size()) == sent,
          "the records sent are not those that left the queue");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzst::enter_work_dir("records-pg",
                           {JOURNAL, "records.db-wal", "records.db-shm", "records.db-journal",
                            "report/index.html", "report/chart.min.js", REPORT_DIR});
    sink = std::fopen("/dev/null", "w");
    if (!sink) std::abort();
    // Loaded by its path before the station's first libpq call; its name inside is
    // libpq.so.5, so the station's loading of libpq.so.5 finds it already there.
    void *lib = dlopen(FUZZPQ_PATH, RTLD_NOW | RTLD_LOCAL); // kept loaded for the whole run
    if (!lib) fuzzst::fail(std::string("cannot load ") + FUZZPQ_PATH + ": " + dlerror());
    if (dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != lib)
        fuzzst::fail("libpq.so.5 is not the stand-in library");
    server_input = reinterpret_cast<void (*)(const uint8_t *, size_t)>(dlsym(lib, "fuzzpq_input"));
    server_took = reinterpret_cast<int (*)(const char *)>(dlsym(lib, "fuzzpq_taken"));
    if (!server_input || !server_took) std::abort();
    make_records();
    records::OpenFault fault;
    std::string error;
    journal = records::SqliteStore::open(JOURNAL, records::OpenOptions{}, fault, error).release();
    if (!journal) fuzzst::fail(error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    server_input(bytes + 1, size - 1);
    if (choices & 1) {
        send_queue();
    } else {
        std::string error;
        if (std::unique_ptr<records::Source> src = records::open_source(CONNINFO, error))
            fuzzrec::read_everything(*src, choices, sink, REPORT_DIR);
    }
    server_input(nullptr, 0);
    return 0;
}
