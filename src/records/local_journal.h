// The station's journal: every record goes to records.db, and the sender (when the station
// has a line server) is woken to send it on. A record records.db cannot take (a full disk, a
// file-size limit, a file that cannot be opened) is kept in memory and written again, in
// order, before the next record and at the end of the program: nothing is lost while the
// station runs. The first failure is told once on stderr with its cause, and once more when
// records.db takes the records again.
#pragma once
#include "records/outbox.h"
#include "records/recorder.h"
#include "records/sqlite_store.h"
#include <deque>
#include <functional>
#include <string>

namespace records {

struct LocalJournal final : Journal {
    LocalJournal(SqliteStore &store, Outbox *outbox) : store_(&store), outbox_(outbox) {}
    // Without a store yet (records.db could not be written when the station started): open is
    // called before each write until it attaches one; false with the reason it could not.
    using Open = std::function<bool(LocalJournal &, std::string &error)>;
    LocalJournal(Open open, const std::string &why_not);
    void attach(SqliteStore &store, Outbox *outbox);

    void run_begun(const Run &r) override;
    // The open run as it stands, written as its header is (records.db alone, not queued).
    void run_progressed(const Run &r) override;
    void run_ended(const Run &r) override;
    void run_updated(const Run &r) override;
    void setting_changed(const SettingChange &c) override;
    // Writes what is kept (at the end of the program); true when nothing is left unwritten.
    // What is still kept then is named on stderr as lost.
    bool flush();
    size_t kept() const { return kept_.size(); }

    static constexpr size_t MAX_KEPT = 10000; // beyond it the oldest kept record is dropped

  private:
    struct Kept {
        enum Kind { BEGUN, ENDED, SETTING } kind;
        Run run;
        SettingChange change;
    };
    void keep(Kept k);
    bool write_kept();
    void failed(const std::string &why);
    SqliteStore *store_ = nullptr;
    Outbox *outbox_ = nullptr;
    Open open_;
    std::deque<Kept> kept_;
    bool failing_ = false;
    size_t dropped_ = 0;
};

} // namespace records
