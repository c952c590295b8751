// The configuration file: the raw 129 bytes of the record, nothing else.
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/events.h"
#include "station/config.h"
#include "station/config_audit.h"
#include "station/first_start.h"
#include "ui/dialogs.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SAVE_WAIT_MS = 1500;

// The box is all the operator sees; the cause, with the file it was, goes to stderr for whoever
// reads the station's log (a start that loops under a service manager says why).
[[noreturn]] void save_failed(const std::string &file, int err) {
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::absolute(file, ec);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR; // not EEXIST, EINVAL
    std::fprintf(stderr, "kvbstation: cannot save the configuration to '%s': %s\n",
                 (ec ? file : where.string()).c_str(), std::strerror(err));
    ERR_SOUND();
    MSGBOX(" Fail to open the config file ! ", DEVICE_FAILURE_FG, DEVICE_FAILURE_BG, 1);
    plat::end_program(1);
}

} // namespace

void WRITE_TO_CONFIG(const config *info) {
    // A configuration shared by a symbolic link is saved to the link's target.
    plat::DosSave save;
    if (!plat::dos_save_begin(FNAME, save)) {
        const int err = errno;
        save_failed(save.tmp.empty() ? (save.target.empty() ? FNAME : save.target) : save.tmp, err);
    }
    const bool written = std::fwrite(info, 1, CONFIG_SIZE, save.f) == CONFIG_SIZE;
    const int write_err = errno;
    plat::delay_ms(SAVE_WAIT_MS);
    if (!written) {
        plat::dos_save_abort(save);
        save_failed(save.tmp, write_err); // the old record stays
    }
    const std::string target = save.target;
    if (!plat::dos_save_commit(save)) save_failed(target, errno); // the old record stays
    audit_config_save(*info);
}

int READ_FROM_CONFIG(config *info) {
    int fd = plat::dos_open_read_fd(FNAME);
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

// Every byte of the record is kept as the file holds it, whether or not its texts end inside
// their fields: whoever uses a text of the record terminates a copy of it.
void CHECK_CFG() {
    std::string found;
    const plat::DosName how = plat::find_dos_name(FNAME, found);
    struct stat st {};
    const bool present = (how == plat::DosName::EXACT || how == plat::DosName::CASE_BLIND) &&
                         ::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (present)
        READ_FROM_CONFIG(&CONF);
    else
        CONF = station::fresh_config();
    WRITE_TO_CONFIG(&CONF);
}
