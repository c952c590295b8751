// The configuration file: the raw 129 bytes of the record, nothing else.
#include "platform/clock.h"
#include "platform/events.h"
#include "station/config.h"
#include "station/config_audit.h"
#include "ui/dialogs.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SAVE_WAIT_MS = 1500;

[[noreturn]] void save_failed() {
    ERR_SOUND();
    MSGBOX(" Fail to open the config file ! ", 15, 9, 1);
    plat::end_program(1);
}

bool write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The directory entry of the renamed file reaches the disk too.
void sync_directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Text fields end inside their field, whatever the file held.
void terminate_texts(config &c) {
    c.lastfile[sizeof c.lastfile - 1] = '\0';
    c.hardver[sizeof c.hardver - 1] = '\0';
    c.Lcd_cont[sizeof c.Lcd_cont - 1] = '\0';
}

} // namespace

void WRITE_TO_CONFIG(const config *info) {
    const std::string path = FNAME;
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str()); // what an interrupted save left behind
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) save_failed();
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777); // the file keeps its permissions
    bool ok = write_all(fd, info, CONFIG_SIZE);
    plat::delay_ms(SAVE_WAIT_MS);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str()); // the old record stays as it was
        save_failed();
    }
    sync_directory_of(path);
    AUDIT_CONFIG_SAVE(*info);
}

int READ_FROM_CONFIG(config *info) {
    int fd = ::open(FNAME, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned char buf[CONFIG_SIZE];
    size_t got = 0;
    while (got < CONFIG_SIZE) {
        ssize_t r = ::read(fd, buf + got, CONFIG_SIZE - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    ::close(fd);
    std::memcpy(static_cast<void *>(info), buf, got);
    return fd;
}

void CHECK_CFG() {
    struct stat st {};
    if (::stat(FNAME, &st) == 0 && S_ISREG(st.st_mode))
        READ_FROM_CONFIG(&CONF);
    else
        CONF = default_config();
    terminate_texts(CONF);
    WRITE_TO_CONFIG(&CONF);
}
