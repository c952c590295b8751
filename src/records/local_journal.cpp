#include "records/local_journal.h"
#include <cstdio>

namespace records {

// Starts in the failing state, so the first write that empties the queue also reports the
// recovery.
LocalJournal::LocalJournal(Open open, const std::string &why_not) : open_(std::move(open)) {
    failed(why_not);
}

void LocalJournal::attach(SqliteStore &store, Outbox *outbox) {
    store_ = &store;
    outbox_ = outbox;
}

void LocalJournal::failed(const std::string &why) {
    if (failing_) return;
    failing_ = true;
    std::fprintf(stderr,
                 "kvbstation: records: test records are not being written: %s; they are kept "
                 "in memory and written when records.db can take them\n",
                 why.c_str());
}

bool LocalJournal::write_kept() {
    std::string why;
    if (!store_ && !(open_ && open_(*this, why))) {
        failed(why);
        return false;
    }
    size_t written = 0;
    while (!kept_.empty()) {
        const Kept &k = kept_.front();
        auto write = [&] {
            // an open run is written as it stands (its header with what it has done so far)
            return k.kind == Kept::BEGUN   ? store_->progress_run(k.run)
                   : k.kind == Kept::ENDED ? store_->finish_run(k.run)
                                           : store_->add_setting_change(k.change);
        };
        bool ok = write();
        // A file-size limit stops the WAL at its end while the database itself may still have
        // room: once the WAL is copied into it and emptied, the record is tried once more.
        if (!ok && store_->write_refused() && store_->checkpoint()) ok = write();
        if (!ok) {
            failed(store_->last_error());
            break;
        }
        if (k.kind != Kept::BEGUN) ++written;
        kept_.pop_front();
    }
    if (written && outbox_) outbox_->wake();
    if (!kept_.empty()) return false;
    if (failing_) {
        failing_ = false;
        std::fprintf(stderr, "kvbstation: records: records.db takes the test records again%s\n",
                     dropped_ ? " (the oldest kept ones were dropped)" : "");
    }
    return true;
}

void LocalJournal::keep(Kept k) {
    // The whole run replaces its header and what was kept of it before (an update of an ended
    // run), and the open run as it stands now what was kept of it as it stood: what is not yet
    // written need not be.
    for (auto it = kept_.begin(); it != kept_.end();)
        it = it->kind != Kept::SETTING && it->run.uuid == k.run.uuid &&
                     (k.kind == Kept::ENDED || it->kind == Kept::BEGUN)
                 ? kept_.erase(it)
                 : it + 1;
    kept_.push_back(std::move(k));
    if (kept_.size() > MAX_KEPT) {
        kept_.pop_front();
        if (dropped_++ == 0)
            std::fprintf(stderr,
                         "kvbstation: records: more than %zu test records wait for "
                         "records.db; the oldest are dropped\n",
                         MAX_KEPT);
    }
    write_kept();
}

void LocalJournal::run_begun(const Run &r) {
    keep({Kept::BEGUN, r, {}});
}

void LocalJournal::run_progressed(const Run &r) {
    keep({Kept::BEGUN, r, {}}); // the header with what the run has done so far
}

void LocalJournal::run_ended(const Run &r) {
    keep({Kept::ENDED, r, {}});
}

void LocalJournal::run_updated(const Run &r) {
    run_ended(r); // written whole again, and queued again
}

void LocalJournal::setting_changed(const SettingChange &c) {
    keep({Kept::SETTING, {}, c});
}

bool LocalJournal::flush() {
    if (kept_.empty() || write_kept()) return true;
    size_t lost = 0;
    // A header still kept is not counted as lost, yet the result is false.
    for (const Kept &k : kept_) lost += k.kind != Kept::BEGUN;
    if (lost)
        std::fprintf(stderr,
                     "kvbstation: records: %zu test record%s could not be written to records.db "
                     "and %s lost\n",
                     lost, lost == 1 ? "" : "s", lost == 1 ? "is" : "are");
    return false;
}

} // namespace records
