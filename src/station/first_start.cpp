/*
 * Prepares a start directory: copies in the shipped help file if none is there, and supplies the
 * first configuration record. use_demo_defaults() only sets a flag that fresh_config() reads, so
 * it has to be called first.
 */
#include "station/first_start.h"
#include "platform/dos_files.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace station {

namespace {
bool g_demo_defaults = false;
constexpr const char *HELP_FILE = "KVB.HLP";
} // namespace

std::string shipped_data_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // Two levels up from the program: /usr/bin/kvbstation gives /usr/share/kvb-station.
    const std::filesystem::path dir = exe.parent_path().parent_path() / "share" / "kvb-station";
    return std::filesystem::is_directory(dir, ec) ? dir.string() : std::string();
}

void provide_help_file() {
    std::string found;
    if (plat::find_dos_name(HELP_FILE, found) != plat::DosName::MISSING) return;
    const std::string dir = shipped_data_dir();
    if (dir.empty()) return;
    const std::string shipped = dir + "/" + HELP_FILE;
    std::ifstream in(shipped, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open is not tested earlier; it shows here, before a save has begun.
    if (!in) {
        std::fprintf(stderr, "kvbstation: warning: cannot read %s: %s\n", shipped.c_str(),
                     std::strerror(errno));
        return;
    }
    const std::string bytes = text.str();
    plat::DosSave save;
    bool ok = plat::dos_save_begin(HELP_FILE, save);
    // A short write drops the save, so a partly written help file is not committed.
    if (ok && std::fwrite(bytes.data(), 1, bytes.size(), save.f) != bytes.size()) {
        plat::dos_save_abort(save);
        ok = false;
    }
    // The order matters: after a failed begin or an abort, commit is not called.
    if (!ok || !plat::dos_save_commit(save))
        std::fprintf(stderr, "kvbstation: warning: cannot copy %s into the start directory: %s\n",
                     shipped.c_str(), std::strerror(errno));
}

void use_demo_defaults() {
    g_demo_defaults = true;
}

config fresh_config() {
    config c = default_config();
    if (g_demo_defaults) c.Power_s = 1;
    return c;
}

} // namespace station
