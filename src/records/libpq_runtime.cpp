// The PostgreSQL client library, loaded at run time: only a station that sends its records to
// PostgreSQL pays for libpq and the Kerberos, LDAP and TLS libraries it brings (about 5 MB
// resident). Each libpq call the store makes is defined here and goes to the library, loaded
// at the first call; without it every call fails as libpq's own calls fail.
#include <dlfcn.h>
#include <libpq-fe.h>

namespace {

constexpr const char *SONAME = "libpq.so.5";
char NOT_LOADED[] = "the PostgreSQL client library libpq.so.5 cannot be loaded";
char EMPTY[] = "";

void *function(const char *name) {
    static void *lib = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL); // never unloaded
    return lib ? ::dlsym(lib, name) : nullptr;
}

} // namespace

// One libpq function: its real self when the library is there, else the failure given.
#define KVB_PQ(ret, name, params, args, failed)                                                    \
    extern "C" ret name params {                                                                   \
        static const auto real = reinterpret_cast<decltype(&::name)>(function(#name));             \
        if (!real) return failed;                                                                  \
        return real args;                                                                          \
    }

KVB_PQ(PGconn *, PQconnectdbParams,
       (const char *const *keywords, const char *const *values, int expand_dbname),
       (keywords, values, expand_dbname), nullptr)
KVB_PQ(void, PQfinish, (PGconn * conn), (conn), void())
KVB_PQ(ConnStatusType, PQstatus, (const PGconn *conn), (conn), CONNECTION_BAD)
KVB_PQ(char *, PQerrorMessage, (const PGconn *conn), (conn), NOT_LOADED)
KVB_PQ(PQconninfoOption *, PQconninfoParse, (const char *conninfo, char **errmsg),
       (conninfo, errmsg), (errmsg ? *errmsg = NOT_LOADED : nullptr, nullptr))
KVB_PQ(void, PQconninfoFree, (PQconninfoOption * options), (options), void())
KVB_PQ(void, PQfreemem, (void *ptr), (ptr), void()) // NOT_LOADED is never freed
KVB_PQ(PGresult *, PQexec, (PGconn * conn, const char *query), (conn, query), nullptr)
KVB_PQ(PGresult *, PQexecParams,
       (PGconn * conn, const char *command, int nParams, const Oid *paramTypes,
        const char *const *paramValues, const int *paramLengths, const int *paramFormats,
        int resultFormat),
       (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat),
       nullptr)
KVB_PQ(ExecStatusType, PQresultStatus, (const PGresult *res), (res), PGRES_FATAL_ERROR)
KVB_PQ(char *, PQresultErrorField, (const PGresult *res, int fieldcode), (res, fieldcode), nullptr)
KVB_PQ(void, PQclear, (PGresult * res), (res), void())
KVB_PQ(int, PQntuples, (const PGresult *res), (res), 0)
KVB_PQ(char *, PQgetvalue, (const PGresult *res, int tup_num, int field_num),
       (res, tup_num, field_num), EMPTY)
KVB_PQ(int, PQgetlength, (const PGresult *res, int tup_num, int field_num),
       (res, tup_num, field_num), 0)
KVB_PQ(int, PQgetisnull, (const PGresult *res, int tup_num, int field_num),
       (res, tup_num, field_num), 1)
KVB_PQ(char *, PQcmdTuples, (PGresult * res), (res), EMPTY)
KVB_PQ(int, PQsocket, (const PGconn *conn), (conn), -1)
KVB_PQ(int, PQconsumeInput, (PGconn * conn), (conn), 0)
KVB_PQ(PGnotify *, PQnotifies, (PGconn * conn), (conn), nullptr)
KVB_PQ(int, PQputCopyData, (PGconn * conn, const char *buffer, int nbytes), (conn, buffer, nbytes),
       -1)
KVB_PQ(int, PQputCopyEnd, (PGconn * conn, const char *errormsg), (conn, errormsg), -1)
KVB_PQ(PGresult *, PQgetResult, (PGconn * conn), (conn), nullptr)
KVB_PQ(PQnoticeReceiver, PQsetNoticeReceiver, (PGconn * conn, PQnoticeReceiver proc, void *arg),
       (conn, proc, arg), nullptr)
KVB_PQ(char *, PQresultErrorMessage, (const PGresult *res), (res), NOT_LOADED)
