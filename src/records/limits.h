// The limit sets: every window and limit a procedure judges a value by, as data. The station
// runs one set, its built-in one (the windows it always had) or one read from a limits file
// (data/limits.toml is the built-in set written out); each run records the set's id, the hash
// of its normalised text, and the records keep that text once, so that a run's limits can be
// printed long after its file has changed.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// The limits file the station takes from its start directory when no other is named.
inline constexpr const char *LIMITS_FILE = "limits.toml";

// What the station knows of a limit, whatever a file says: its name (as the records and the
// screens name it), its unit, its built-in bounds and what a bound may be (what the byte or the
// reply that holds the value can hold).
struct LimitRule {
    const char *name;
    const char *unit;
    double low;
    std::optional<double> high; // none: the limit has a low bound only
    bool whole;                 // the bounds are whole numbers (a byte's)
    double least, most;         // a bound lies within least .. most
    bool open;                  // the bounds themselves are outside the window
    const char *holds;          // what holds the value: "the stored byte"
};
// The limits the station judges by, in the order a set lists them.
extern const std::vector<LimitRule> LIMIT_RULES;

// One limit of a set: its window and guard band (a reading inside the window but nearer than
// `guard` to a bound is a marginal pass; 0: none).
struct Limit {
    std::string name;
    std::string unit;
    double low = 0;
    std::optional<double> high;
    double guard = 0;
    bool open = false;
};

struct LimitSet {
    std::string name;          // the file's name for it
    std::string revision;      // the file's revision
    std::vector<Limit> limits; // every limit of LIMIT_RULES, in that order
    const Limit *find(std::string_view name) const;
};

// The built-in set: the windows the station judges by when no file is given.
const LimitSet &builtin_limits();

// The set as one text, the same however its file was written (comments, blank lines, the order
// of its tables and keys, how a number is spelt): from it comes the set's id.
std::string limits_text(const LimitSet &set);
// The set's id: the SHA-256 of its normalised text, in lower-case hex.
std::string limits_id(const LimitSet &set);
std::string sha256_hex(std::string_view data);

// Reads a limits file (TOML): every limit it names replaces the built-in one, the others stay.
// False with "PATH:LINE: reason" (or "PATH: reason") when it cannot be read, names an unknown
// limit or key, or gives a window that is empty or that the value's byte or reply cannot hold;
// `out` is then untouched.
bool read_limits_file(const std::string &path, LimitSet &out, std::string &error);
bool parse_limits(std::string_view text, const std::string &path, LimitSet &out,
                  std::string &error);
// A normalised text (limits_text) read back, as the records keep it.
bool limits_of_text(std::string_view text, LimitSet &out, std::string &error);

// The set the station runs: the built-in one until another is installed.
void install_limits(const LimitSet &set);
const LimitSet &limits();
const std::string &limits_id();
// The installed set's limit of that name (one of LIMIT_RULES: another name does not exist).
const Limit &limit(std::string_view name);

// Inside the limit's window (its bounds included unless the limit is open).
bool inside(const Limit &l, double v);
// Inside the window but within its guard band.
bool marginal(const Limit &l, double v);

} // namespace records
