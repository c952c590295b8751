// The browser view's control token as --http-control gives it: the text itself, or "@FILE",
// whose first line is the token (a file the operator or a deployment writes). Any bytes as
// the file; the token read is the first line with its trailing blanks and CR cut, never
// empty, and a file without one is refused with its name.
//
// Input: a first byte (odd: the rest is the option's text; even: the rest is FILE's bytes).
#include "web/token.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char *>(bytes) + 1, size - 1);
    std::string token, error;
    if (bytes[0] & 1) {
        if (!rest.empty() && rest[0] == '@') return 0; // a file's name: the other form
        if (!web::control_token(rest, token, error) || token != rest) std::abort();
        return 0;
    }
    static const std::string path = "/tmp/fuzz_control_token." + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << rest;
    }
    const bool ok = web::control_token("@" + path, token, error);
    std::string first = rest.substr(0, rest.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
    if (ok != !first.empty()) std::abort();
    if (ok ? token != first : error.find(path) == std::string::npos) std::abort();
    return 0;
}
