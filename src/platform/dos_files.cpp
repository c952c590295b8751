/*
 * Gives the program DOS-like file access on a case-sensitive file system. Names are first resolved
 * by find_dos_name, which accepts a different letter case if just one entry matches. Whole-file
 * saves go to a temporary file that replaces the target on commit, while appends write in place
 * and cut the file back on failure. Reads, saves and appends refuse files registered as held. The
 * lists of held and station files are shared, unlocked state.
 */
#include "platform/dos_files.h"
#include "platform/clock.h"
#include "platform/fd_io.h"
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

constexpr int MAX_LINK_HOPS = 40; // as the kernel allows
constexpr int APPEND_STALL_MS = 5000;

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory part with its '/', to put in front of an entry name ("" for the current one).
std::string prefix_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A rename survives a power loss only once the directory itself is synced. This is best effort: by
// then the new file is already in place, so a failure is not reported.
void sync_directory_of(const std::string &path) {
    int fd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::vector<std::string> &station_files() {
    static std::vector<std::string> names;
    return names;
}

std::vector<std::string> &held_files() {
    static std::vector<std::string> paths;
    return paths;
}

} // namespace

bool same_dos_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

DosName find_dos_name(const std::string &name, std::string &found) {
    found = name;
    struct stat st {};
    if (name.empty()) return DosName::MISSING;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // entry.
    if (::lstat(name.c_str(), &st) == 0) return DosName::EXACT;
    const std::string base = name.substr(prefix_of(name).size());
    DIR *dir = ::opendir(dir_of(name).c_str());
    if (!dir) return DosName::MISSING;
    int matches = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (!same_dos_name(e->d_name, base)) continue;
        if (++matches == 1) found = prefix_of(name) + e->d_name;
    }
    ::closedir(dir);
    if (matches == 0) {
        found = name;
        return DosName::MISSING;
    }
    return matches == 1 ? DosName::CASE_BLIND : DosName::AMBIGUOUS;
}

int dos_open_read_fd(const std::string &name) {
    std::string path;
    const DosName how = find_dos_name(name, path);
    if (how == DosName::MISSING || how == DosName::AMBIGUOUS) {
        errno = ENOENT;
        return -1;
    }
    if (is_held_file(path)) {
        errno = EBUSY;
        return -1;
    }
    // O_NONBLOCK: a FIFO must not hold the station until a writer appears.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Checks the opened descriptor rather than the path, so the file tested is the one that will
    // be read. errno is set after close, which could change it.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FILE *dos_open_read(const std::string &name, const char *mode) {
    int fd = dos_open_read_fd(name);
    if (fd < 0) return nullptr;
    FILE *f = ::fdopen(fd, mode);
    // A successful fdopen takes over the descriptor, and fclose then closes it; after a failure it
    // still has to be closed here.
    if (!f) ::close(fd);
    return f;
}

// Follows links by hand so that the result is a path, even when the final target does not exist
// yet. A chain longer than the hop limit yields the path reached so far.
std::string link_target(const std::string &path) {
    std::string p = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Some file systems report size 0 for a link, hence the fallback of 255. readlink adds no
        // terminator, so the text is built from the returned count.
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        const std::string to(buf.data(), (size_t)n);
        // A relative target counts from the directory of the link: /a/x pointing to b.dat gives
        // /a/b.dat.
        p = !to.empty() && to[0] == '/' ? to : prefix_of(p) + to;
    }
    return p;
}

bool dos_save_begin(const std::string &name, DosSave &save) {
    save = DosSave{};
    std::string path;
    if (find_dos_name(name, path) == DosName::AMBIGUOUS) {
        errno = ENOENT;
        return false;
    }
    // Saving to the resolved path makes the later rename replace the file and leave the link to it
    // intact.
    save.target = link_target(path);
    struct stat old {};
    const bool exists = ::stat(save.target.c_str(), &old) == 0;
    if (exists && is_held_file(save.target)) {
        errno = EBUSY;
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // The temporary file sits beside its target because rename cannot cross file systems. O_EXCL
    // below makes the open fail if the name has reappeared since the unlink.
    save.tmp = save.target + ".tmp";
    ::unlink(save.tmp.c_str()); // what an interrupted save left behind
    int fd = ::open(save.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (exists) ::fchmod(fd, old.st_mode & 07777); // the file keeps its permissions
    save.f = ::fdopen(fd, "w");
    if (!save.f) {
        // close and unlink may overwrite errno, so the reason for the failure is kept across them.
        const int err = errno;
        ::close(fd);
        ::unlink(save.tmp.c_str());
        errno = err;
        return false;
    }
    return true;
}

// The order matters: the data must be flushed and synced before the rename, or a crash could leave
// an incomplete file under the target name. On failure up to and including the rename, the old
// target stays as it was and the temporary file is deleted.
bool dos_save_commit(DosSave &save) {
    if (!save.f) return false;
    bool ok = std::fflush(save.f) == 0 && !std::ferror(save.f);
    ok = ok && ::fsync(::fileno(save.f)) == 0;
    // fclose stands first in the condition so that the stream is closed even when an earlier step
    // failed.
    ok = std::fclose(save.f) == 0 && ok;
    save.f = nullptr;
    ok = ok && ::rename(save.tmp.c_str(), save.target.c_str()) == 0;
    if (!ok) {
        ::unlink(save.tmp.c_str());
        return false;
    }
    sync_directory_of(save.target);
    return true;
}

void dos_save_abort(DosSave &save) {
    if (save.f) std::fclose(save.f);
    save.f = nullptr;
    // After a successful commit the temporary name no longer exists, so the unlink finds nothing;
    // tmp is empty if no save got as far as choosing it.
    if (!save.tmp.empty()) ::unlink(save.tmp.c_str());
}

void dos_save_remove_leftover(const std::string &name) {
    std::string path;
    if (find_dos_name(name, path) == DosName::AMBIGUOUS) return;
    // Must form the same name as dos_save_begin, including the link resolution, to find what that
    // function left.
    const std::string tmp = link_target(path) + ".tmp";
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(tmp.c_str());
}

void add_station_file(const std::string &name) {
    station_files().push_back(name);
}

void add_held_file(const std::string &path) {
    held_files().push_back(path);
}

void remove_held_file(const std::string &path) {
    auto &h = held_files();
    // Compares the text of the path, so it must be spelled as it was when added; one call removes
    // repeated entries too.
    h.erase(std::remove(h.begin(), h.end(), path), h.end());
}

bool is_held_file(const std::string &path) {
    struct stat st {};
    if (held_files().empty() || ::stat(path.c_str(), &st) != 0) return false;
    for (const std::string &h : held_files()) {
        struct stat hs {};
        // Device and inode identify the file itself, so a held file is recognised through another
        // spelling, a symbolic link or a hard link.
        if (::stat(h.c_str(), &hs) == 0 && hs.st_dev == st.st_dev && hs.st_ino == st.st_ino)
            return true;
    }
    return false;
}

bool is_station_file(const std::string &name) {
    for (const std::string &s : station_files())
        if (same_dos_name(s, name)) return true;
    return false;
}

DosAppend dos_append(const std::string &name, const std::string &data, int pause_ms,
                     std::string &path, int &err) {
    if (find_dos_name(name, path) == DosName::AMBIGUOUS || name.empty()) {
        err = ENOENT;
        return DosAppend::CANNOT_OPEN;
    }
    if (is_held_file(path)) {
        err = EBUSY;
        return DosAppend::CANNOT_OPEN;
    }
    // O_NONBLOCK makes opening a FIFO without a reader fail instead of waiting; the fstat below
    // rejects other non-regular files.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = errno;
        return DosAppend::CANNOT_OPEN;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        err = EINVAL;
        return DosAppend::CANNOT_OPEN;
    }
    // A regular file never leaves a write waiting: the stall limit is never reached.
    bool ok = write_all(fd, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                        APPEND_STALL_MS, err);
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    // Takes back a partial append: if 40 of 60 bytes reached a 100-byte file, it is cut to the 100
    // bytes measured before the write.
    if (!ok && ::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
    if (pause_ms > 0) delay_ms(pause_ms);
    // The first error is kept: a close failure sets err only if everything before it succeeded.
    // Both pauses are made after a failed write as well.
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (pause_ms > 0) delay_ms(pause_ms);
    return ok ? DosAppend::DONE : DosAppend::CANNOT_WRITE;
}

} // namespace plat
