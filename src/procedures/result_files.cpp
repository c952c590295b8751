#include "procedures/result_files.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "procedures/result_window.h"
#include "records/recorder.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

std::string PATH;
std::string RADBATWORKFILE;

namespace {

namespace fs = std::filesystem;

constexpr int WRITE_PAUSE_MS = 200; // after the flush and after the close
// A failure box's text fits the screen (a wider one would be centred off it); a path too long
// for the room left is shown by its tail, at least the file's name and its directory.
constexpr int BOX_MARGIN_PX = 16;
constexpr size_t SHOWN_NAME_MIN = 23;

std::string report(const char *what, const std::string &path, int err) {
    const std::string head = std::string(" ") + what + " ";
    const std::string tail = std::string(": ") + std::strerror(err) + " ";
    const size_t fit = (size_t)std::max(CW->width - BOX_MARGIN_PX, 0) / 8;
    const size_t used = head.size() + tail.size();
    const size_t room = std::max(fit > used ? fit - used : 0, SHOWN_NAME_MIN);
    std::string name = path;
    if (name.size() > room) name = "..." + name.substr(name.size() - (room - 3));
    std::string text = head + name + tail;
    if (text.size() > fit) text.resize(fit);
    MSGBOX(text.c_str(), FAILURE_FG, FAILURE_BG, 1);
    return text;
}

} // namespace

void MAKEDIRFILE() {
    std::error_code ec;
    fs::path start = fs::current_path(ec);
    PATH = ec ? std::string(".") : start.string();
    for (const char *dir : RESULT_DIRS) {
        const fs::path p = fs::path(PATH) / dir;
        if (!fs::is_directory(p, ec)) fs::create_directory(p, ec); // not reported
    }
    const std::tm today = plat::local_time();
    char name[32];
    std::strftime(name, sizeof name, "B%y%m%d.RES", &today);
    RADBATWORKFILE = (fs::path(PATH) / "BATTERY" / name).string();
}

std::string battery_record(const unsigned char *wrt_batt, const unsigned char *hardtemp,
                           const std::tm &finish) {
    // The text came from the handset: a line end in it would break the record's eight lines.
    char version[RHARD_VERSION_CHARS + 1] = "(null)";
    if (hardtemp) version_text(hardtemp, version);
    const unsigned char *b = wrt_batt;
    char line[160];
    std::string r;
    auto add = [&r](const char *text) {
        r += text;
        r += "\r\n";
    };
    add("-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
    add((" Finish : " + plat::date_time_text(finish)).c_str());
    std::snprintf(line, sizeof line, " H/W version : %4s", version);
    add(line);
    add("-=-=-=-=-=-=-=-=-=-= Battery Cal Data(500mAh)  =-=-=-=-=-=-=-=-=-=-=-=");
    std::snprintf(line, sizeof line,
                  " OFF(3.3V):%4d, TALK(3.5V):%4d, IDLE(3.5V):%4d, FULL(4.2V):%4d", b[0], b[1],
                  b[2], b[3]);
    add(line);
    add("-=-=-=-=-=-=-=-=-=-= Battery Cal Data(1000mAh) =-=-=-=-=-=-=-=-=-=-=-=");
    std::snprintf(line, sizeof line,
                  " OFF(3.3V):%4d, TALK(3.5V):%4d, IDLE(3.5V):%4d, FULL(4.2V):%4d", b[4], b[5],
                  b[6], b[7]);
    add(line);
    add("-=-=-=-=-=-=-=-=-=-=-=-=-=-==-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
    return r;
}

std::string WRITEBATTERYRESULTFILE(const unsigned char *wrt_batt, const unsigned char *hardtemp) {
    const std::string record = battery_record(wrt_batt, hardtemp, plat::local_time());
    std::string path; // the day's file found as DOS finds it; a new one as the station names it
    int err = 0;
    switch (plat::dos_append(RADBATWORKFILE, record, WRITE_PAUSE_MS, path, err)) {
    case plat::DosAppend::DONE: records::record_day_record(record); break;
    case plat::DosAppend::CANNOT_OPEN:
        return report("Cannot open result file", RADBATWORKFILE, err);
    case plat::DosAppend::CANNOT_WRITE: return report("Cannot write result file", path, err);
    }
    return RESULT_FILE_WRITTEN;
}
