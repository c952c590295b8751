// One statement (or several, separated by semicolons) run on a PostgreSQL server as a test's
// own connection, apart from the program's: true when the server took them all.
#pragma once
#include <libpq-fe.h>
#include <string>

inline bool pg_exec(const std::string &conninfo, const std::string &sql, std::string &err) {
    PGconn *c = PQconnectdb(conninfo.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) err = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return ok;
}
