#include "station/records_setup.h"
#include "platform/events.h"
#include "platform/version.h"
#include "records/local_journal.h"
#include "records/pg_store.h"
#include "ui/dialogs.h"
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace station {

const char *RECORDS_FILE = "records.db";

namespace {
std::string g_conninfo;  // empty: no line server
bool g_recording = true; // false after --records none
std::string g_station_id;
std::unique_ptr<records::SqliteStore> g_store;
std::unique_ptr<records::Outbox> g_outbox;
std::unique_ptr<records::LocalJournal> g_journal;
std::string g_http;       // the browser view's address, empty without one
std::string g_doing;      // what the line's server was last told the station does
bool g_announced = false; // the row was handed to the sender at least once

std::string host_name() {
    char h[256] = {};
    if (::gethostname(h, sizeof h - 1) != 0 || !h[0]) return "station";
    return h;
}
} // namespace

bool configure_records(const std::string &records, const std::string &station_id,
                       std::string &error) {
    g_recording = records != "none";
    g_conninfo.clear();
    if (g_recording && !records.empty()) {
        if (!records::looks_like_conninfo(records)) {
            error = "option '--records' wants a PostgreSQL connection string (postgresql://... "
                    "or key=value ...) or none, not '" +
                    records + "'";
            return false;
        }
        if (!records::check_conninfo(records, error)) {
            error = "option '--records': " + error;
            return false;
        }
        g_conninfo = records;
    }
    for (unsigned char c : station_id)
        if (c < 0x20 || c == 0x7F) {
            error = "option '--station-id' wants printable text";
            return false;
        }
    g_station_id = station_id.empty() ? host_name() : station_id;
    return true;
}

void open_records() {
    if (!g_recording) return;
    records::set_station(g_station_id, KVB_VERSION);
    records::OpenFault fault;
    std::string err;
    g_store = records::SqliteStore::open(RECORDS_FILE, {}, fault, err);
    if (!g_store) {
        std::fprintf(stderr, "kvbstation: %s; the station runs without test records\n",
                     err.c_str());
        MSGBOX(fault == records::OpenFault::NEWER_SCHEMA
                   ? " records.db is from a newer station: no test records ! "
                   : " records.db refused: no test records ! ",
               4, 9, 1);
        CLRMSGBOX();
        return;
    }
    const int aborted = g_store->mark_aborted();
    if (aborted > 0)
        std::fprintf(stderr, "kvbstation: records: %d unfinished run%s marked aborted\n", aborted,
                     aborted == 1 ? "" : "s");
    if (!g_conninfo.empty()) {
        g_outbox = std::make_unique<records::Outbox>(RECORDS_FILE, g_conninfo);
        g_outbox->start();
        g_announced = false;
        announce_station(nullptr);
    }
    g_journal = std::make_unique<records::LocalJournal>(*g_store, g_outbox.get());
    records::install_journal(g_journal.get());
    plat::add_end_action([] {
        // A run cut short by the window closing or a signal is ended as aborted now; after a
        // crash the next start marks it.
        if (records::run_open()) records::end_run_aborted();
        if (g_outbox) g_outbox->stop(300); // what was not sent stays queued in records.db
    });
}

} // namespace station

namespace station {

void announce_station(const char *doing) {
    if (!g_outbox) return;
    std::string_view d = doing ? doing : "";
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (g_announced && d == g_doing) return;
    g_doing.assign(d);
    g_announced = true;
    records::StationRow row;
    row.id = g_station_id;
    row.program_version = KVB_VERSION;
    row.host = host_name();
    row.http = g_http;
    row.doing = g_doing;
    g_outbox->announce(row);
}

void set_station_http(const std::string &url) {
    g_http = url;
    g_announced = false;
    announce_station(g_doing.c_str());
}

} // namespace station
