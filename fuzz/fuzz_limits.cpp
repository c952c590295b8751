// Bytes as a limits file. What must hold whatever the file: it is either refused with one line
// that names the file, or read as a set whose every window is one the station can judge by (not
// empty, within what holds the value, its guard band inside it), whose normalised text reads
// back as the same set, and a refused file leaves the set it was given as it was.
#include "records/limits.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const std::string text(reinterpret_cast<const char *>(bytes), size);
    records::LimitSet set = records::builtin_limits();
    std::string err;
    if (!records::parse_limits(text, "limits.toml", set, err)) {
        if (err.rfind("limits.toml", 0) != 0 || err.find('\n') != std::string::npos) std::abort();
        if (records::limits_id(set) != records::limits_id(records::builtin_limits())) std::abort();
        return 0;
    }
    if (set.limits.size() != records::LIMIT_RULES.size()) std::abort();
    for (size_t i = 0; i < set.limits.size(); ++i) {
        const records::Limit &l = set.limits[i];
        const records::LimitRule &r = records::LIMIT_RULES[i];
        if (l.name != r.name || !std::isfinite(l.low) || l.low < r.least || l.low > r.most)
            std::abort();
        if (r.whole && l.low != std::floor(l.low)) std::abort();
        if (l.high &&
            (!std::isfinite(*l.high) || *l.high > r.most || *l.high < l.low ||
             (l.open && *l.high == l.low) || (l.guard > 0 && l.low + l.guard > *l.high - l.guard)))
            std::abort();
    }
    records::LimitSet back;
    if (!records::limits_of_text(records::limits_text(set), back, err)) std::abort();
    if (records::limits_id(back) != records::limits_id(set)) std::abort();
    return 0;
}
