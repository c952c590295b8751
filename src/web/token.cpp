#include "web/token.h"

namespace web {

bool token_matches(std::string_view expected, std::string_view given) {
    if (expected.empty()) return false; // no token set: nothing matches
    // Every character of `given` is compared (against the expected text repeated), and the
    // length difference is folded in: no early exit on the first wrong character.
    volatile unsigned diff = (unsigned)(expected.size() ^ given.size());
    for (size_t i = 0; i < given.size(); ++i)
        diff = diff |
               (unsigned)((unsigned char)given[i] ^ (unsigned char)expected[i % expected.size()]);
    return diff == 0 && !given.empty();
}

} // namespace web
