// The control token of the page's keys.
#pragma once
#include <string_view>

namespace web {

// True when `given` equals `expected`. The time taken depends on the length of `given` only,
// never on how many of its leading characters are right.
bool token_matches(std::string_view expected, std::string_view given);

} // namespace web
