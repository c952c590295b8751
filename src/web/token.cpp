#include "web/token.h"
#include <fstream>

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

bool control_token(const std::string &given, std::string &token, std::string &error) {
    if (given.empty() || given[0] != '@') {
        token = given;
        return true;
    }
    std::ifstream in(given.substr(1));
    if (!in || !std::getline(in, token)) {
        error = "cannot read the control token from '" + given.substr(1) + "'";
        return false;
    }
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) {
        error = "the control token file '" + given.substr(1) + "' is empty";
        return false;
    }
    return true;
}

} // namespace web
