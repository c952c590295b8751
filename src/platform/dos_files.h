// Files the station opens by name in its start directory, found as DOS finds them: DOS file
// names are blind to letter case, so "DEF.CAL" copied from a DOS disk answers to "def.cal".
// The exact name is taken first, else the one entry whose name matches ignoring ASCII case;
// two or more such entries and no exact one make the name one that cannot be opened. A new
// file is created with the name as the station spells it.
//
// Reads open regular files only and never block (a FIFO or a device is refused). Saves write
// beside the file and rename over it, so a save that fails leaves the old file as it was and
// nothing half-written behind it; a name that is a symbolic link is saved to the link's target.
#pragma once
#include <cstdio>
#include <string>

namespace plat {

enum class DosName {
    EXACT,      // an entry of exactly this name
    CASE_BLIND, // no exact entry; one entry matches ignoring case
    MISSING,    // no entry matches
    AMBIGUOUS,  // no exact entry; several entries match ignoring case
};

// Looks name up in its directory (the current directory when it has no '/'). `found` is the
// name to use: the entry's name for EXACT and CASE_BLIND, the name as given for MISSING.
DosName find_dos_name(const std::string &name, std::string &found);

// Opens an existing regular file for reading without blocking (descriptor, close-on-exec):
// -1 with errno set when it is missing, ambiguous (ENOENT) or not a regular file (EINVAL).
int dos_open_read_fd(const std::string &name);
// The same as a stdio stream.
FILE *dos_open_read(const std::string &name, const char *mode = "r");

// A file being saved: the new contents go to `tmp` beside `target` (the found name, or a
// symbolic link's final target) and replace it at dos_save_commit.
struct DosSave {
    std::string target;
    std::string tmp;
    FILE *f = nullptr;
};
// Starts a save; false (nothing created, errno set) when the name is ambiguous, names
// something other than a regular file, or the temporary file cannot be created.
bool dos_save_begin(const std::string &name, DosSave &save);
// Flushes the new contents to disk and renames them over the target (the target keeps its
// permissions). False when anything of it could not be written: the temporary file is removed
// and the target is as it was.
bool dos_save_commit(DosSave &save);
// Gives a begun save up: the temporary file is removed.
void dos_save_abort(DosSave &save);
// Removes the temporary file a save of `name` killed half-way left beside its target (a file
// or a link; anything else stays).
void dos_save_remove_leftover(const std::string &name);

// Appends `data` to the file found as DOS finds `name` (a new file takes the name as given) and
// flushes it to disk, pausing pause_ms after the flush and again after the close. Only a
// regular file is written and the open never blocks (a FIFO of that name would hold the
// station); data that cannot be written whole is taken back out, so the file never holds part
// of it. `path` is the name used; `err` the errno of a failure.
enum class DosAppend { DONE, CANNOT_OPEN, CANNOT_WRITE };
DosAppend dos_append(const std::string &name, const std::string &data, int pause_ms,
                     std::string &path, int &err);

// The final target of a chain of symbolic links (the path itself when it is no link, or when
// the chain ends in a name that does not exist yet: then that name).
std::string link_target(const std::string &path);

// Names of the station's own files (configuration, its temporary file, the help file), which
// a file named by the operator may not replace. Compared ignoring ASCII case.
void add_station_file(const std::string &name);
bool is_station_file(const std::string &name);
// Files a library of the station holds open (the records database and its journal files). No
// read, save or append opens or replaces one, under any name or link that leads to it: the
// close of another descriptor of such a file would drop every lock the process holds on it.
void add_held_file(const std::string &path);
void remove_held_file(const std::string &path); // let go of
bool is_held_file(const std::string &path);     // the same file (device and inode) as a held one
// Whether two names are the same DOS name (ASCII case ignored).
bool same_dos_name(const std::string &a, const std::string &b);

} // namespace plat
