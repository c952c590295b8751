#include "records/open_source.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace records {

std::unique_ptr<Source> open_source(const std::string &where, std::string &error) {
    if (looks_like_conninfo(where)) {
        std::unique_ptr<PgStore> pg = PgStore::connect(where, error);
        return pg;
    }
    OpenFault fault;
    OpenOptions o;
    o.create = false;
    o.read_only = true;
    // A reader does not read the whole file through at open (seconds for a large line's
    // journal): a damaged page it reads is told as damaged by the read itself.
    o.check = false;
    return SqliteStore::open(where, o, fault, error);
}

} // namespace records
