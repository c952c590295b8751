// Pieces shared by the NVR and battery calibration file readers and writers.
#pragma once
#include "procedures/calfiles.h"
#include <cstdio>
#include <string>

namespace calfile {

using FileName = char[CAL_FILENAME_MAX + 1];

// Asks the operator for a file name (12 characters at most). A cancelled box leaves it empty.
void ask_file_name(const char *prompt, FileName &name);

// Opens a file of the start directory. Null when the name is empty, holds a path separator
// or "..", or the file cannot be opened.
FILE *open_local(const char *name, const char *mode);

// The current calendar time as the 24-character date-and-time text and its line feed.
std::string calendar_text();

// The four header lines and the empty line after them. `title_fmt` takes the file name; the
// "Created" line ends with the calendar text's line feed, followed by an empty line when
// `blank_after_created` is set.
void write_header(FILE *f, const char *title_fmt, const char *name, const std::string &when,
                  bool blank_after_created);

// Closes a written file; false (and the file reported in `scr_buff`) when anything of it could
// not be written.
bool close_written(FILE *f, const char *name, unsigned char *scr_buff, const char *error_fmt);

// Reads up to `max` hexadecimal values separated by blanks from the start of `line`; returns
// how many were read.
int parse_hex_values(const char *line, unsigned long *out, int max);

// The first blank-delimited word of `line` (empty when there is none).
std::string first_word(const char *line);

} // namespace calfile
