#include "station/records_setup.h"
#include "platform/events.h"
#include "platform/version.h"
#include "records/limits.h"
#include "records/local_journal.h"
#include "records/pg_store.h"
#include "records/record.h"
#include "ui/dialogs.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace station {

const char *RECORDS_FILE = "records.db";
const char *RECORDS_LOCK_FILE = "records.db.lock";

namespace {
std::string g_conninfo;  // empty: no line server
bool g_recording = true; // false after --records none
std::string g_station_id;
std::string g_pc; // the PC the station runs on (--pc, else the host name)
int g_socket = 0; // its socket there (--socket; 0: none)
std::unique_ptr<records::SqliteStore> g_store;
std::unique_ptr<records::Outbox> g_outbox;
std::unique_ptr<records::LocalJournal> g_journal;
std::string g_http;         // the browser view's address, empty without one
std::string g_doing;        // what the line's server was last told the station does
bool g_announced = false;   // the row was handed to the sender at least once
int g_lock_fd = -1;         // held for the whole run
std::string g_lock_path;    // what g_lock_fd holds
bool g_lock_made = false;   // this start made the lock file
std::string g_lock_problem; // why the lock file could not be made: no records then

// Whether s is well-formed UTF-8: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        int more = 0;
        unsigned long cp = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + (size_t)more >= s.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = (unsigned char)s[i + (size_t)k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += (size_t)more + 1;
    }
    return true;
}

std::string host_name() {
    char h[256] = {};
    if (::gethostname(h, sizeof h - 1) != 0 || !h[0]) return "station";
    return h;
}
} // namespace

bool configure_records(const std::string &records, const std::string &station_id,
                       const std::string &pc, int socket, std::string &error) {
    g_recording = records != "none";
    g_conninfo.clear();
    if (g_recording && !records.empty()) {
        if (!records::looks_like_conninfo(records)) {
            error = "option '--records' wants a PostgreSQL connection string (postgresql://... "
                    "or key=value ...) or none, not '" +
                    records::masked_passwords(records) + "'";
            return false;
        }
        if (!records::check_conninfo(records, error)) {
            error = "option '--records': " + error;
            return false;
        }
        g_conninfo = records;
    }
    // The line's server keeps its texts in UTF-8: an id it cannot take would keep the station
    // and every record of it off the line.
    for (const auto &[option, text] : {std::pair{"--station-id", &station_id}, {"--pc", &pc}}) {
        for (unsigned char c : *text)
            if (c < 0x20 || c == 0x7F) {
                error = std::string("option '") + option + "' wants printable text";
                return false;
            }
        if (!valid_utf8(*text)) {
            error = std::string("option '") + option + "' wants UTF-8 text, not '" +
                    records::text_of_bytes(*text) + "'";
            return false;
        }
    }
    g_pc = pc.empty() ? host_name() : pc;
    g_socket = socket;
    g_station_id = station_id.empty() ? host_name() : station_id;
    return true;
}

bool lock_records(std::string &error) {
    if (g_lock_fd >= 0) return true;
    const std::string dir = std::filesystem::current_path().string();
    const std::string path = dir + "/" + RECORDS_LOCK_FILE;
    // The lock holds the file that has the name: one another station took after a refused start
    // had taken the name away is not the start directory's lock, so it is taken again.
    for (;;) {
        bool made = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue; // taken away meanwhile
        }
        if (fd < 0) {
            g_lock_problem = "cannot make the lock file '" + path + "': " + std::strerror(errno);
            return true;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) {
                error = "another station runs in the start directory '" + dir + "' (it holds '" +
                        path + "'); one station per start directory";
                return false;
            }
            g_lock_problem = "cannot lock '" + path + "': " + std::strerror(e);
            return true;
        }
        struct stat held {};
        struct stat named {};
        const bool gone = ::fstat(fd, &held) == 0 &&
                          (::stat(path.c_str(), &named) != 0
                               ? errno == ENOENT
                               : held.st_dev != named.st_dev || held.st_ino != named.st_ino);
        if (gone) {
            ::close(fd);
            continue;
        }
        g_lock_fd = fd;
        g_lock_path = path;
        g_lock_made = made;
        return true;
    }
}

void unlock_records() {
    if (g_lock_fd < 0) return;
    // Still locked while the name goes, so no other station takes the file on its way out.
    if (g_lock_made) ::unlink(g_lock_path.c_str());
    ::close(g_lock_fd);
    g_lock_fd = -1;
}

namespace {

// Opens records.db for the journal: the runs an earlier start left unfinished are marked
// aborted and the sender starts. False with the reason when records.db cannot be used.
bool attach_store(records::LocalJournal *journal, records::OpenFault &fault, std::string &err) {
    g_store = records::SqliteStore::open(RECORDS_FILE, {}, fault, err);
    if (!g_store) return false;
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
    if (journal) journal->attach(*g_store, g_outbox.get());
    return true;
}

void refused(const std::string &why, bool newer) {
    std::fprintf(stderr, "kvbstation: %s; the station runs without test records\n", why.c_str());
    MSGBOX(newer ? " records.db is from a newer station: no test records ! "
                 : " records.db refused: no test records ! ",
           4, 9, 1);
    CLRMSGBOX();
}

} // namespace

void open_records() {
    if (!g_recording) return;
    records::set_station(g_station_id, KVB_VERSION);
    records::set_station_place(g_pc, g_socket);
    if (!g_lock_problem.empty()) return refused("records: " + g_lock_problem, false);
    records::OpenFault fault;
    std::string err;
    if (attach_store(nullptr, fault, err)) {
        g_journal = std::make_unique<records::LocalJournal>(*g_store, g_outbox.get());
    } else if (fault == records::OpenFault::CANNOT_WRITE) {
        // A full disk or a file-size limit: the records wait in memory and records.db is tried
        // again at every record.
        g_journal = std::make_unique<records::LocalJournal>(
            [](records::LocalJournal &j, std::string &why) {
                records::OpenFault f;
                return attach_store(&j, f, why);
            },
            err);
    } else {
        return refused(err, fault == records::OpenFault::NEWER_SCHEMA);
    }
    records::install_journal(g_journal.get());
    plat::add_end_action([] {
        // A run cut short by the window closing or a signal is ended as aborted now; after a
        // crash the next start marks it. What records.db could not take is written now.
        if (records::run_open()) records::end_run_aborted();
        g_journal->flush();
        // The line is told the station stopped, and gets the run just aborted, if it answers
        // within 2 s; what was not sent stays queued in records.db for the next start.
        if (g_outbox) g_outbox->finish(2000);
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
    row.pc = g_pc;
    row.socket = g_socket;
    row.http = g_http;
    row.doing = g_doing;
    row.limit_set = records::limits_id();
    g_outbox->announce(row);
}

void set_station_http(const std::string &url) {
    g_http = url;
    g_announced = false;
    announce_station(g_doing.c_str());
}

} // namespace station
