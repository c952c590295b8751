#include "link/commands.h"
#include "platform/clock.h"
#include "procedures/calfile_common.h"
#include "ui/dialogs.h"
#include "ui/inputboxes.h"
#include "ui/msgtext.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

CalFileDialogs_s calfile_dialogs = {GETSTRSCANFBOX, MSGBOX};

void install_calfile_hooks() {
    save_caldata_hook = SAVE_CALIBRATION_DATA_FILE;
    save_battcaldata_hook = SAVE_BATT_CALIBRATION_DATA_FILE;
}

namespace {

constexpr const char *WORD_DELIMITERS = " \t\r\n";
// The largest value a file may hold: the station's unsigned long had 32 bits. Larger numbers
// are not values (the library call would have given its largest number for them).
constexpr unsigned long MAX_FILE_VALUE = 0xFFFFFFFFul;

bool is_comment(const char *line) {
    return line[0] == '!' || line[0] == '#' || line[0] == ' ' || line[0] == '\0' ||
           line[0] == '\n' || (line[0] == '\r' && line[1] == '\n');
}

bool only_blanks(const char *line) {
    return line[std::strspn(line, " \t\r\n")] == '\0';
}

bool ends_line(const char *chunk) {
    size_t n = std::strlen(chunk);
    return n && chunk[n - 1] == '\n';
}

// Whether a line just read ended in the buffer: it holds its line feed, it was cut only
// before its line feed (or a CR LF), or it was the file's last line.
bool line_fits(FILE *f, const char *line) {
    if (ends_line(line) || std::strlen(line) < (size_t)CAL_LINE_SIZE - 1) return true;
    int c = std::fgetc(f);
    if (c == '\r') {
        const int d = std::fgetc(f);
        if (d == '\n') return true;
        if (d != EOF) std::ungetc(d, f);
    }
    if (c == '\n' || c == EOF) return true;
    std::ungetc(c, f);
    return false;
}

// Skips the rest of a line that did not fit, up to its line feed.
void skip_rest_of_line(FILE *f) {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
}

} // namespace

unsigned char GET_NEXT_LINE(FILE *file_ptr, unsigned char *data_line_buffer,
                            const char *match_string, unsigned char *scr_buff) {
    char *line = reinterpret_cast<char *>(data_line_buffer);
    for (;;) {
        if (!std::fgets(line, CAL_LINE_SIZE, file_ptr)) {
            if (scr_buff)
                MSG_SCATPRINTF(scr_buff,
                               "--ERROR : Could not read data line from calibration file -- ");
            return 0;
        }
        if (is_comment(line)) {
            // A long comment is read in chunks up to its line feed.
            while (!ends_line(line) && std::fgets(line, CAL_LINE_SIZE, file_ptr)) {
            }
            continue;
        }
        if (only_blanks(line)) continue;
        if (!line_fits(file_ptr, line)) {
            // A line too long for the buffer is one line all the same. A value line that does
            // not fit holds no value the reader could trust: it is handed on empty, so that it
            // fails as a line without values; a tag line is matched on its first word.
            skip_rest_of_line(file_ptr);
            if (!match_string) line[0] = '\0';
        }
        if (!match_string) return 1;
        if (strcasecmp(calfile::first_word(line).c_str(), match_string) == 0) return 1;
        line[std::strcspn(line, "\r\n")] = '\0';
        if (scr_buff)
            MSG_SCATPRINTF(scr_buff, "ERROR : Expecting '%s' found '%s'\n", match_string, line);
        return 0;
    }
}

namespace calfile {

void ask_file_name(const char *prompt, FileName &name) {
    name[0] = '\0';
    calfile_dialogs.ask_name(prompt, name, CAL_FILENAME_MAX, 15, 4);
    name[CAL_FILENAME_MAX] = '\0';
}

namespace {
bool local_name(const char *name) {
    return name[0] && !std::strpbrk(name, "/\\") && !std::strstr(name, "..");
}
} // namespace

FILE *open_local(const char *name) {
    return local_name(name) ? plat::dos_open_read(name) : nullptr;
}

bool begin_save(const char *name, plat::DosSave &save, bool spare_default) {
    if (!local_name(name) || plat::is_station_file(name)) return false;
    if (spare_default && plat::same_dos_name(name, DEFAULT_CAL_FILE)) return false;
    return plat::dos_save_begin(name, save);
}

std::string calendar_text() {
    return plat::date_time_text(plat::local_time()) + "\n";
}

void write_header(FILE *f, const char *title_fmt, const char *name, const std::string &when,
                  bool blank_after_created) {
    static const std::string hyphens = "! " + std::string(66, '-') + "\n";
    std::fputs(hyphens.c_str(), f);
    std::fprintf(f, title_fmt, name);
    std::fputc('\n', f);
    std::fprintf(f, "! Created by FT utility on %s", when.c_str());
    if (blank_after_created) std::fputc('\n', f);
    std::fputs(hyphens.c_str(), f);
    std::fputc('\n', f);
}

bool close_written(plat::DosSave &save, const char *name, unsigned char *scr_buff,
                   const char *error_fmt) {
    if (plat::dos_save_commit(save)) return true;
    MSG_SCATPRINTF(scr_buff, error_fmt, name);
    return false;
}

int parse_hex_values(const char *line, unsigned long *out, int max) {
    int count = 0;
    const char *p = line;
    while (count < max) {
        p += std::strspn(p, WORD_DELIMITERS);
        if (!std::isxdigit((unsigned char)*p)) break;
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) break;
        if (errno == ERANGE || v > MAX_FILE_VALUE) break; // out of range: not a value
        out[count++] = v;
        p = end;
    }
    return count;
}

std::string first_word(const char *line) {
    const char *p = line + std::strspn(line, WORD_DELIMITERS);
    return std::string(p, std::strcspn(p, WORD_DELIMITERS));
}

} // namespace calfile
