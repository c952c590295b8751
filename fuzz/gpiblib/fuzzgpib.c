/* A linux-gpib library whose every answer comes from a fuzz input: the traditional calls
 * ibfind, ibwrt, ibrd, ibloc and ibtmo, and the status functions ThreadIbsta, ThreadIberr and
 * ThreadIbcnt. The fuzz target hands it the input with fuzzgpib_input.
 *
 * Each call takes its result from the input: the status word (two bytes, little-endian), the
 * error code (one byte) and the count (two bytes, little-endian, signed); ibfind then takes
 * its descriptor (one signed byte) and ibrd the reply (a length byte and that many bytes,
 * copied into the caller's buffer up to the count it gave). When the input is used up every
 * call succeeds with an empty reply. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

static const uint8_t *in_bytes;
static size_t in_left;
static int t_sta, t_err, t_cnt;

void fuzzgpib_input(const uint8_t *bytes, size_t size) {
    in_bytes = bytes;
    in_left = size;
}

static int take(void) {
    if (in_left == 0) return -1;
    --in_left;
    return *in_bytes++;
}

/* The status of one call; the status word is also what the call returns. */
static int status(long wanted) {
    int lo = take(), hi = take(), err = take(), c0 = take(), c1 = take();
    if (lo < 0 || hi < 0 || err < 0 || c0 < 0 || c1 < 0) {
        t_sta = 0x0100 | 0x0020; /* CMPL, CIC */
        t_err = 0;
        t_cnt = (int)(wanted < 0 ? 0 : wanted);
        in_left = 0;
    } else {
        t_sta = lo | (hi << 8);
        t_err = err;
        t_cnt = (int16_t)(uint16_t)(c0 | (c1 << 8));
    }
    return t_sta;
}

int ThreadIbsta(void) {
    return t_sta;
}
int ThreadIberr(void) {
    return t_err;
}
int ThreadIbcnt(void) {
    return t_cnt;
}

int ibfind(const char *name) {
    (void)name;
    status(0);
    int ud = take();
    return ud < 0 ? 16 : (int8_t)ud;
}

int ibwrt(int ud, const void *buf, long cnt) {
    (void)ud;
    (void)buf;
    return status(cnt);
}

int ibrd(int ud, void *buf, long cnt) {
    (void)ud;
    int sta = status(0);
    int len = take();
    if (len < 0) len = 0;
    if ((size_t)len > in_left) len = (int)in_left;
    size_t n =
        (size_t)len < (size_t)(cnt < 0 ? 0 : cnt) ? (size_t)len : (size_t)(cnt < 0 ? 0 : cnt);
    if (n) memcpy(buf, in_bytes, n);
    in_bytes += len;
    in_left -= (size_t)len;
    if (in_left == 0 && len == 0) t_cnt = 0;
    return sta;
}

int ibloc(int ud) {
    (void)ud;
    return status(0);
}

int ibtmo(int ud, int v) {
    (void)ud;
    (void)v;
    return status(0);
}
