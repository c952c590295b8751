// The control token of the page's keys.
#pragma once
#include <string>
#include <string_view>

namespace web {

// True when `given` equals `expected`. The time taken depends on the length of `given` only,
// never on how many of its leading characters are right.
bool token_matches(std::string_view expected, std::string_view given);

// A control token as a command line gives it (--http-control, the panel's --control): the
// text itself, or for "@FILE" the first line of FILE (kept out of the process list), its
// trailing blanks and CR cut. False with error naming the file when it cannot be read or its
// first line holds no token.
bool control_token(const std::string &given, std::string &token, std::string &error);

} // namespace web
