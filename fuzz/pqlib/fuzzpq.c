/* A PostgreSQL client library (libpq.so.5) whose server answers from a fuzz input: whether the
 * connection comes up, and for every statement the result's status, its rows and their values,
 * the count of rows a command touched, the error message, and whether the server goes away.
 * The fuzz target hands it the input with fuzzpq_input and asks fuzzpq_taken which records
 * the server took (committed), to check that the sender drops only those from its queue.
 *
 * Connecting takes one byte: bit 0 set refuses the connection (then a length byte and the
 * error message). Every statement on a live connection takes one byte: bits 0-2 the status
 * (0 command done, 1 rows, 2 fatal error, 3 no result at all, 4 empty query, 5 non-fatal
 * error, 6 bad response, 7 copy out), bit 3: the server goes away after answering. Rows take
 * a row count byte, a column count byte (its low four bits), then every cell a length byte
 * (0xFF: NULL) and that many bytes; a command done takes one byte choosing the count of rows
 * it touched ("", "0", "1", "2"); an error takes a length byte and the message. When the input
 * is used up the server answers like a quiet one: a FETCH or SELECT with no rows, anything
 * else done with one row touched. A statement on a connection that went away gets no result,
 * as libpq answers then, and takes nothing from the input.
 *
 * Built with FUZZPQ_ANSWERS_FROM_FILE (the tests' fake libpq.so.5) it takes its input from the
 * file the environment variable KVB_FAKEPQ_ANSWERS names, read when the library is loaded. */
#include <libpq-fe.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct pg_conn {
    ConnStatusType status;
    char error[300];
    /* the record a transaction is writing, taken by its COMMIT */
    char pending[64];
};

struct cell {
    char *value; /* NULL: a NULL */
    int length;
};

struct pg_result {
    ExecStatusType status;
    int rows, cols;
    struct cell *cells;
    char cmd_tuples[4];
    char sqlstate[6]; /* of an error; empty: none given */
};

static const uint8_t *in_bytes;
static size_t in_left;

/* the UUIDs of the records the server took */
enum { MAX_TAKEN = 64 };
static char taken[MAX_TAKEN][64];
static int taken_count;

void fuzzpq_input(const uint8_t *bytes, size_t size) {
    in_bytes = bytes;
    in_left = size;
    taken_count = 0;
}

#ifdef FUZZPQ_ANSWERS_FROM_FILE
#include <stdio.h>
static uint8_t file_answers[65536];
__attribute__((constructor)) static void answers_from_file(void) {
    const char *path = getenv("KVB_FAKEPQ_ANSWERS");
    FILE *f = path ? fopen(path, "rb") : NULL;
    if (!f) return;
    size_t n = fread(file_answers, 1, sizeof file_answers, f);
    fclose(f);
    fuzzpq_input(file_answers, n);
}
#endif

int fuzzpq_taken(const char *uuid) {
    for (int i = 0; i < taken_count; ++i)
        if (strcmp(taken[i], uuid) == 0) return 1;
    return 0;
}

static void take_record(const char *uuid) {
    if (!uuid || fuzzpq_taken(uuid) || taken_count == MAX_TAKEN) return;
    const size_t n = strnlen(uuid, sizeof taken[0] - 1); /* a longer one is kept cut */
    memcpy(taken[taken_count], uuid, n);
    taken[taken_count][n] = '\0';
    ++taken_count;
}

static int take(void) {
    if (in_left == 0) return -1;
    --in_left;
    return *in_bytes++;
}

/* A length byte and that many bytes (cut at the end of the input) into out, NUL-ended. */
static int take_text(char *out, size_t room) {
    int len = take();
    if (len < 0) len = 0;
    if ((size_t)len > in_left) len = (int)in_left;
    size_t n = (size_t)len < room - 1 ? (size_t)len : room - 1;
    memcpy(out, in_bytes, n);
    out[n] = '\0';
    in_bytes += len;
    in_left -= (size_t)len;
    return (int)n;
}

static int starts(const char *s, const char *prefix) {
    return s && strncmp(s, prefix, strlen(prefix)) == 0;
}

PGconn *PQconnectdbParams(const char *const *keywords, const char *const *values,
                          int expand_dbname) {
    (void)keywords;
    (void)values;
    (void)expand_dbname;
    PGconn *c = calloc(1, sizeof *c);
    if (!c) return NULL;
    c->status = CONNECTION_OK;
    int b = take();
    if (b >= 0 && (b & 1)) {
        c->status = CONNECTION_BAD;
        take_text(c->error, sizeof c->error);
    }
    return c;
}

void PQfinish(PGconn *conn) {
    free(conn);
}

ConnStatusType PQstatus(const PGconn *conn) {
    return conn ? conn->status : CONNECTION_BAD;
}

char *PQerrorMessage(const PGconn *conn) {
    static char no_conn[] = "connection pointer is NULL\n";
    return conn ? (char *)conn->error : no_conn;
}

/* The connection string is the station's own, not the server's: parsed as key=value words. */
static const char *const KEYWORDS[] = {"host",
                                       "hostaddr",
                                       "port",
                                       "dbname",
                                       "user",
                                       "password",
                                       "connect_timeout",
                                       "tcp_user_timeout",
                                       "keepalives_idle",
                                       "keepalives_interval",
                                       "keepalives_count",
                                       "sslmode",
                                       "application_name"};
enum { KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0] };

PQconninfoOption *PQconninfoParse(const char *conninfo, char **errmsg) {
    if (errmsg) *errmsg = NULL;
    PQconninfoOption *opts = calloc(KEYWORD_COUNT + 1, sizeof *opts);
    if (!opts) return NULL;
    for (int i = 0; i < KEYWORD_COUNT; ++i) opts[i].keyword = (char *)KEYWORDS[i];
    const char *p = conninfo ? conninfo : "";
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        const char *eq = strchr(p, '='), *end = strchr(p, ' ');
        if (!end) end = p + strlen(p);
        int known = -1;
        for (int i = 0; eq && eq < end && i < KEYWORD_COUNT; ++i)
            if (strlen(KEYWORDS[i]) == (size_t)(eq - p) && strncmp(KEYWORDS[i], p, eq - p) == 0)
                known = i;
        if (known < 0) {
            PQconninfoFree(opts);
            if (errmsg) *errmsg = strdup("invalid connection option\n");
            return NULL;
        }
        free(opts[known].val);
        opts[known].val = strndup(eq + 1, (size_t)(end - eq - 1));
        p = end;
    }
    return opts;
}

void PQconninfoFree(PQconninfoOption *options) {
    for (PQconninfoOption *o = options; o && o->keyword; ++o) free(o->val);
    free(options);
}

void PQfreemem(void *ptr) {
    free(ptr);
}

/* The server's answer to one statement. */
static PGresult *answer(PGconn *conn, const char *sql, const char *const *params, int nparams) {
    if (!conn || conn->status != CONNECTION_OK) {
        if (conn) strcpy(conn->error, "no connection to the server\n");
        return NULL;
    }
    int kind = take();
    PGresult *r = calloc(1, sizeof *r);
    if (!r) return NULL;
    if (kind < 0) {
        const int rows = starts(sql, "FETCH") || starts(sql, "SELECT");
        r->status = rows ? PGRES_TUPLES_OK : PGRES_COMMAND_OK;
        strcpy(r->cmd_tuples, rows ? "" : "1");
    } else {
        static const ExecStatusType STATUS[] = {
            PGRES_COMMAND_OK,  PGRES_TUPLES_OK,      PGRES_FATAL_ERROR,  PGRES_FATAL_ERROR,
            PGRES_EMPTY_QUERY, PGRES_NONFATAL_ERROR, PGRES_BAD_RESPONSE, PGRES_COPY_OUT};
        r->status = STATUS[kind & 7];
        if ((kind & 7) == 3) {
            free(r);
            r = NULL;
            strcpy(conn->error, "server closed the connection unexpectedly\n");
        } else if (r->status == PGRES_TUPLES_OK) {
            int rows = take(), cols = take();
            r->rows = rows < 0 ? 0 : rows;
            r->cols = cols < 0 ? 0 : cols & 15;
            if (r->rows && r->cols) {
                r->cells = calloc((size_t)r->rows * (size_t)r->cols, sizeof *r->cells);
                if (!r->cells) r->rows = r->cols = 0;
            }
            for (int i = 0; i < r->rows * r->cols; ++i) {
                int len = take();
                if (len == 0xFF) continue;
                if (len < 0) len = 0;
                if ((size_t)len > in_left) len = (int)in_left;
                r->cells[i].value = malloc((size_t)len + 1);
                if (!r->cells[i].value) continue;
                memcpy(r->cells[i].value, in_bytes, (size_t)len);
                r->cells[i].value[len] = '\0';
                r->cells[i].length = len;
                in_bytes += len;
                in_left -= (size_t)len;
            }
        } else if (r->status == PGRES_COMMAND_OK) {
            static const char *const COUNTS[] = {"", "0", "1", "2"};
            int b = take();
            strcpy(r->cmd_tuples, COUNTS[(b < 0 ? 2 : b) & 3]);
        } else {
            take_text(conn->error, sizeof conn->error);
            /* The error's SQLSTATE follows from its text, so the inputs keep their meaning: a
               refusal of the values (22, 23, 54), the server's own trouble, or none. */
            static const char *const STATES[] = {"",      "23514", "22021", "08006", "57P01",
                                                 "53100", "42501", "54000", "XX000"};
            strcpy(r->sqlstate, STATES[strlen(conn->error) % 9]);
        }
        if (kind & 8) conn->status = CONNECTION_BAD;
    }
    /* What the server took: a setting change at once, a run at the COMMIT of its transaction. */
    const int ok = r && (r->status == PGRES_COMMAND_OK || r->status == PGRES_TUPLES_OK);
    if (starts(sql, "BEGIN") || starts(sql, "ROLLBACK") || (starts(sql, "COMMIT") && !ok))
        conn->pending[0] = '\0';
    if (ok && starts(sql, "COMMIT") && conn->pending[0]) {
        take_record(conn->pending);
        conn->pending[0] = '\0';
    }
    if (ok && nparams > 0 && starts(sql, "INSERT INTO runs")) {
        strncpy(conn->pending, params[0], sizeof conn->pending - 1);
        conn->pending[sizeof conn->pending - 1] = '\0';
    }
    if (ok && nparams > 0 && starts(sql, "INSERT INTO setting_changes")) take_record(params[0]);
    return r;
}

PGresult *PQexec(PGconn *conn, const char *query) {
    return answer(conn, query, NULL, 0);
}

PGresult *PQexecParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes,
                       const char *const *paramValues, const int *paramLengths,
                       const int *paramFormats, int resultFormat) {
    (void)paramTypes;
    (void)paramLengths;
    (void)paramFormats;
    (void)resultFormat;
    return answer(conn, command, paramValues, nParams);
}

ExecStatusType PQresultStatus(const PGresult *res) {
    return res ? res->status : PGRES_FATAL_ERROR;
}

char *PQresultErrorField(const PGresult *res, int fieldcode) {
    if (!res || fieldcode != PG_DIAG_SQLSTATE || !res->sqlstate[0]) return NULL;
    return (char *)res->sqlstate;
}

void PQclear(PGresult *res) {
    if (!res) return;
    for (int i = 0; i < res->rows * res->cols; ++i) free(res->cells[i].value);
    free(res->cells);
    free(res);
}

int PQntuples(const PGresult *res) {
    return res ? res->rows : 0;
}

/* Out of range (or no result): NULL, as libpq answers. */
static const struct cell *cell_at(const PGresult *res, int row, int col) {
    if (!res || row < 0 || row >= res->rows || col < 0 || col >= res->cols) return NULL;
    return &res->cells[row * res->cols + col];
}

char *PQgetvalue(const PGresult *res, int tup_num, int field_num) {
    static char empty[] = "";
    const struct cell *c = cell_at(res, tup_num, field_num);
    if (!c) return NULL;
    return c->value ? c->value : empty;
}

int PQgetlength(const PGresult *res, int tup_num, int field_num) {
    const struct cell *c = cell_at(res, tup_num, field_num);
    return c ? c->length : 0;
}

int PQgetisnull(const PGresult *res, int tup_num, int field_num) {
    const struct cell *c = cell_at(res, tup_num, field_num);
    return c ? c->value == NULL : 1;
}

char *PQcmdTuples(PGresult *res) {
    static char empty[] = "";
    return res ? res->cmd_tuples : empty;
}
