// The station's journal: every record goes to records.db, and the sender (when the station
// has a line server) is woken to send it on.
#pragma once
#include "records/outbox.h"
#include "records/recorder.h"
#include "records/sqlite_store.h"

namespace records {

struct LocalJournal final : Journal {
    LocalJournal(SqliteStore &store, Outbox *outbox) : store_(store), outbox_(outbox) {}
    void run_begun(const Run &r) override;
    void run_ended(const Run &r) override;
    void run_updated(const Run &r) override;
    void setting_changed(const SettingChange &c) override;

  private:
    void warn(bool ok);
    SqliteStore &store_;
    Outbox *outbox_;
    bool warned_ = false;
};

} // namespace records
