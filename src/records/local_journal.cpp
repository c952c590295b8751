#include "records/local_journal.h"
#include <cstdio>

namespace records {

void LocalJournal::warn(bool ok) {
    // A failed write (disk full, file removed) is told once on stderr; the station goes on
    // and the DOS result files are written as always.
    if (!ok && !warned_)
        std::fprintf(stderr, "kvbstation: records: %s\n", store_.last_error().c_str());
    warned_ = !ok;
}

void LocalJournal::run_begun(const Run &r) {
    warn(store_.begin_run(r));
}

void LocalJournal::run_ended(const Run &r) {
    warn(store_.finish_run(r));
    if (outbox_) outbox_->wake();
}

void LocalJournal::run_updated(const Run &r) {
    run_ended(r); // written whole again, and queued again
}

void LocalJournal::setting_changed(const SettingChange &c) {
    warn(store_.add_setting_change(c));
    if (outbox_) outbox_->wake();
}

} // namespace records
