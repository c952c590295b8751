// Pieces shared by the NVR and battery calibration file readers and writers.
#pragma once
#include "platform/dos_files.h"
#include "procedures/calfiles.h"
#include <cstdio>
#include <string>

namespace calfile {

using FileName = char[CAL_FILENAME_MAX + 1];

// Asks the operator for a file name (12 characters at most). A cancelled box leaves it empty.
void ask_file_name(const char *prompt, FileName &name);

// Opens a file of the start directory for reading, found as DOS finds it (any letter case).
// Null when the name is empty, holds a path separator or "..", or names no regular file.
FILE *open_local(const char *name);

// Starts saving a file of the start directory (found as DOS finds it; a new one takes the name
// as typed). Refused like a file that cannot be opened: a name open_local refuses, one of the
// station's own files, and "def.cal" when `spare_default` is set.
bool begin_save(const char *name, plat::DosSave &save, bool spare_default);

// The current calendar time as the 24-character date-and-time text and its line feed.
std::string calendar_text();

// The four header lines and the empty line after them. `title_fmt` takes the file name; the
// "Created" line ends with the calendar text's line feed, followed by an empty line when
// `blank_after_created` is set.
void write_header(FILE *f, const char *title_fmt, const char *name, const std::string &when,
                  bool blank_after_created);

// Finishes a save; false (and the file reported in `scr_buff`) when anything of it could not be
// written: then nothing of the new file is left and an old file of the name is as it was.
bool close_written(plat::DosSave &save, const char *name, unsigned char *scr_buff,
                   const char *error_fmt);

// Reads up to `max` hexadecimal values separated by blanks from the start of `line`; returns
// how many were read.
int parse_hex_values(const char *line, unsigned long *out, int max);

// The first blank-delimited word of `line` (empty when there is none).
std::string first_word(const char *line);

} // namespace calfile
