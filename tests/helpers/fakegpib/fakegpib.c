/* A stand-in for the linux-gpib library: the traditional calls ibfind, ibwrt, ibrd, ibloc and
 * ibtmo with the status globals ibsta, iberr, ibcnt (and, built with FAKEGPIB_THREAD_STATUS,
 * the functions ThreadIbsta/ThreadIberr/ThreadIbcnt, while the globals are left untouched so
 * that a test sees which ones were read). Built with FAKEGPIB_NO_IBLOC it lacks ibloc.
 * One instrument: every write is logged, every read is answered with the set reply or fails
 * with the set status; names starting as the one given to fakegpib_forget are not found.
 * Tests steer it through the fakegpib_* calls. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define ERR 0x8000
#define END 0x2000
#define CMPL 0x0100
#define CIC 0x0020
#define EDVR 0

volatile int ibsta, iberr, ibcnt;
volatile long ibcntl;

static int t_sta, t_err, t_cnt;
static char reply[64] = "0.0123\n";
static int fail_sta, fail_err;
static char forgotten[16];
static char log_lines[64][80];
static int log_n;

static void status(int sta, int err, int cnt) {
#ifdef FAKEGPIB_THREAD_STATUS
    t_sta = sta;
    t_err = err;
    t_cnt = cnt;
#else
    ibsta = sta;
    iberr = err;
    ibcnt = cnt;
    ibcntl = cnt;
#endif
}

__attribute__((format(printf, 1, 2))) static void log_line(const char *fmt, ...) {
    va_list ap;
    if (log_n >= 64) return;
    va_start(ap, fmt);
    vsnprintf(log_lines[log_n++], sizeof log_lines[0], fmt, ap);
    va_end(ap);
}

#ifdef FAKEGPIB_THREAD_STATUS
int ThreadIbsta(void) {
    return t_sta;
}
int ThreadIberr(void) {
    return t_err;
}
int ThreadIbcnt(void) {
    return t_cnt;
}
#endif

/* Descriptors: "DEV<n>" is 16 + n. */
int ibfind(const char *name) {
    int n = -1;
    if ((forgotten[0] && strncmp(name, forgotten, strlen(forgotten)) == 0) ||
        sscanf(name, "DEV%d", &n) != 1 || n < 0 || n > 30) {
        status(ERR | CIC, EDVR, 0);
        return -1;
    }
    status(CMPL | CIC, 0, 0);
    log_line("find %s %d", name, 16 + n);
    return 16 + n;
}

int ibwrt(int ud, const void *buf, long cnt) {
    log_line("wrt %d %.*s", ud, (int)cnt, (const char *)buf);
    status(CMPL | CIC, 0, (int)cnt);
    return CMPL | CIC;
}

int ibrd(int ud, void *buf, long cnt) {
    size_t n = strlen(reply);
    if (fail_sta) {
        status(fail_sta, fail_err, 0);
        return fail_sta;
    }
    if (n > (size_t)cnt) n = (size_t)cnt;
    memcpy(buf, reply, n);
    status(CMPL | END | CIC, 0, (int)n);
    return CMPL | END | CIC;
}

#ifndef FAKEGPIB_NO_IBLOC
int ibloc(int ud) {
    log_line("loc %d", ud);
    status(CMPL | CIC, 0, 0);
    return CMPL | CIC;
}
#endif

int ibtmo(int ud, int v) {
    log_line("tmo %d %d", ud, v);
    status(CMPL | CIC, 0, 0);
    return CMPL | CIC;
}

void fakegpib_reset(void) {
    strcpy(reply, "0.0123\n");
    fail_sta = fail_err = 0;
    forgotten[0] = 0;
    log_n = 0;
    ibsta = iberr = ibcnt = 0;
    t_sta = t_err = t_cnt = 0;
}
void fakegpib_set_reply(const char *text) {
    snprintf(reply, sizeof reply, "%s", text);
}
void fakegpib_fail_reads(int sta, int err) {
    fail_sta = sta;
    fail_err = err;
}
void fakegpib_forget(const char *name) {
    snprintf(forgotten, sizeof forgotten, "%s", name);
}
int fakegpib_log_count(void) {
    return log_n;
}
const char *fakegpib_log(int i) {
    return i >= 0 && i < log_n ? log_lines[i] : "";
}
