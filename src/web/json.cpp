/*
 * Turns raw bytes into an ASCII-only JSON string literal, one byte at a time.
 */
#include "web/json.h"
#include <cstdio>

namespace web {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char b[8];
            // c is at most 0xFF, so six characters and the terminator fit in b.
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        }
    }
    out += '"';
    return out;
}

} // namespace web
