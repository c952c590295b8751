/*
 * Turns two successive copies of the configuration record into text, field by field, and records a
 * setting change where the texts differ. One table gives each field's place, size and kind, so the
 * comparison itself knows no field by name. The last saved record, a flag that it is valid and the
 * current source label are kept between calls; the label must be set before the save it is to
 * describe.
 */
#include "station/config_audit.h"
#include "records/recorder.h"
#include <cstddef>
#include <cstring>
#include <string>

namespace {

enum FieldKind { INT16, UINT32, UINT8, TEXT, BYTES };

struct Field {
    const char *name;
    size_t offset, size;
    FieldKind kind;
};

// One row per field of the record, in its order.
const Field FIELDS[] = {
    {"Power_s", offsetof(config, Power_s), sizeof(config::Power_s), INT16},
    {"NotePc", offsetof(config, NotePc), sizeof(config::NotePc), INT16},
    {"NiCvAd", offsetof(config, NiCvAd), sizeof(config::NiCvAd), INT16},
    {"supply", offsetof(config, supply), sizeof(config::supply), INT16},
    {"Country", offsetof(config, Country), sizeof(config::Country), INT16},
    {"lastfile", offsetof(config, lastfile), sizeof(config::lastfile), TEXT},
    {"LineBuffer", offsetof(config, LineBuffer), sizeof(config::LineBuffer), INT16},
    {"bcd", offsetof(config, bcd), sizeof(config::bcd), BYTES},
    {"written", offsetof(config, written), sizeof(config::written), UINT32},
    {"BL501", offsetof(config, BL501), sizeof(config::BL501), INT16},
    {"hardver", offsetof(config, hardver), sizeof(config::hardver), TEXT},
    {"Lcd_cont", offsetof(config, Lcd_cont), sizeof(config::Lcd_cont), TEXT},
    {"WrLcdFlag", offsetof(config, WrLcdFlag), sizeof(config::WrLcdFlag), UINT8},
};

// The bytes are copied out with memcpy because the packed record leaves fields unaligned: written
// starts at offset 110, no multiple of 4. For TEXT, bytes behind the terminator don't count, so a
// difference there alone gives no change record.
std::string value_text(const unsigned char *p, const Field &f) {
    switch (f.kind) {
    case INT16: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    case UINT32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    case UINT8: return std::to_string(*p);
    case TEXT: { // up to the terminator, as bytes (the record keeps them as printable text)
        size_t n = 0;
        while (n < f.size && p[n]) ++n;
        return std::string(reinterpret_cast<const char *>(p), n);
    }
    case BYTES: { // the IMEI counter: one value per 16-bit word
        std::string s;
        // bcd is 18 bytes, so i runs 0, 2 ... 16 and gives nine numbers; words 1, 2, 3 begin "1 2
        // 3".
        for (size_t i = 0; i + 1 < f.size; i += 2) {
            int16_t v;
            std::memcpy(&v, p + i, sizeof v);
            s += (i ? " " : "") + std::to_string(v);
        }
        return s;
    }
    }
    return "";
}

config g_last;
bool g_have_last = false;
// Only the pointer is kept: a label passed in must stay valid until it is replaced.
const char *g_source = "CHANGE CFG";

} // namespace

void audit_config_reset() {
    g_have_last = false;
}

void set_config_change_source(const char *source) {
    g_source = source ? source : "CHANGE CFG";
}

void audit_config_save(const config &saved) {
    if (g_have_last) {
        const auto *a = reinterpret_cast<const unsigned char *>(&g_last);
        const auto *b = reinterpret_cast<const unsigned char *>(&saved);
        for (const Field &f : FIELDS) {
            const std::string before = value_text(a + f.offset, f),
                              after = value_text(b + f.offset, f);
            if (before != after) records::record_setting_change(g_source, f.name, before, after);
        }
    }
    // Replaced only after the loop, which still needs the old values.
    g_last = saved;
    g_have_last = true;
    // Every run keeps the record it was run with.
    records::set_config_record(std::string(reinterpret_cast<const char *>(&saved), sizeof saved));
}
