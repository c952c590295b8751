/*
 * Splits a log into entries in drawing order, so a test can find the latest drawing of a text or
 * walk forward from an index.
 */
#include "support/screen_log.h"
#include <sstream>

std::vector<LogLine> parse_log(const std::string &log) {
    std::vector<LogLine> v;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        LogLine l{};
        std::istringstream ls(line);
        ls >> l.x >> l.y >> l.fg >> l.bg;
        std::getline(ls, l.text);
        // Drops just the separator: "0 0 15 4  Save" keeps the text's own leading blank.
        if (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
        v.push_back(l);
    }
    return v;
}

const LogLine *last_with(const std::vector<LogLine> &v, const std::string &text) {
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (it->text == text) return &*it;
    return nullptr;
}

size_t index_of(const std::vector<LogLine> &v, const std::string &text, size_t from) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i].text == text) return i;
    return v.size();
}
