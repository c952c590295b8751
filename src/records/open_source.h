// Opening the database a reader names: a PostgreSQL connection string or an SQLite file.
#pragma once
#include "records/source.h"
#include <memory>
#include <string>

namespace records {

// Read-only: a file is never created or migrated. Null with error naming the file or server
// (and why: missing, not a records database, damaged, newer schema, unreachable).
std::unique_ptr<Source> open_source(const std::string &where, std::string &error);

} // namespace records
