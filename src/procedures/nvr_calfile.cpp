// The NVR calibration data file: "def.cal" read for the board test's upload, and the file
// written for a block received from the handset.
#include "procedures/calfile_common.h"
#include "records/recorder.h"
#include "ui/msgtext.h"
#include <cstring>
#include <string>

namespace {

constexpr unsigned RADIO_NAME_BYTES = 8; // 7 characters and the terminating zero
constexpr int MAX_ROW_VALUES = 18;
constexpr int BOX_TEXT = 4, BOX_BACK = 9; // failure box colours

// The word sections after the radio name, in block and file order.
struct NvrSection {
    const char *title;       // section tag line as written
    const char *tag;         // first word the reader matches
    unsigned first_word;     // word index in the block
    unsigned rows, per_row;  // value lines and values per line
    const char *parse_error; // box shown when a value line is missing or short
    bool echo_bad_line;      // the offending line also goes to standard output
};

const NvrSection SECTIONS[] = {
    {"VCXO Polynomial", "VCXO", 4, 1, 5, "ERROR : Could not parse VCXO polynomial data", false},
    {"AGC Gain Table", "AGC", 9, 14, 3, "ERROR : Could not parse AGC gain table data line", true},
    {"TxIQ Offset and Gain", "TxIQ", 51, 1, 2, "ERROR : Could not parse TxIQ offset and gain data",
     false},
    {"Tx Power Control Parameters GSM900", "Tx", 53, 1, 18,
     "ERROR : Could not parse GSM900 Tx power parameter data", false},
    {"Tx Power Control Parameters DCS1800", "Tx", 71, 1, 18,
     "ERROR : Could not parse DCS1800 Tx power parameter data ", false},
};
constexpr size_t SECTION_COUNT = sizeof SECTIONS / sizeof SECTIONS[0];
const NvrSection &DCS1800 = SECTIONS[SECTION_COUNT - 1];

void box(const char *text) {
    calfile_dialogs.box(text, BOX_TEXT, BOX_BACK, 1);
}

unsigned word_at(const unsigned char *block, unsigned w) {
    return block[2 * w] | (block[2 * w + 1] << 8);
}

void set_word(unsigned char *block, unsigned w, unsigned long v) {
    block[2 * w] = (unsigned char)(v & 0xFF);
    block[2 * w + 1] = (unsigned char)((v >> 8) & 0xFF);
}

// Reads values from one line into the words from `first`; returns how many were read.
unsigned store_row(const unsigned char *line, unsigned char *block, unsigned first,
                   unsigned per_row) {
    unsigned long values[MAX_ROW_VALUES];
    int n = calfile::parse_hex_values(reinterpret_cast<const char *>(line), values, (int)per_row);
    for (int i = 0; i < n; ++i) set_word(block, first + i, values[i]);
    return (unsigned)n;
}

// Tag line and value lines of one required section; false when the file ends or a line is
// short (with the section's box; a missing tag fails without one).
bool read_section(FILE *f, unsigned char *line, unsigned char *block, const NvrSection &s) {
    if (!GET_NEXT_LINE(f, line, s.tag, nullptr)) return false;
    for (unsigned row = 0; row < s.rows; ++row) {
        const bool got = GET_NEXT_LINE(f, line, nullptr, nullptr);
        if (!got || store_row(line, block, s.first_word + row * s.per_row, s.per_row) < s.per_row) {
            if (got && s.echo_bad_line) std::fputs(reinterpret_cast<char *>(line), stdout);
            box(s.parse_error);
            return false;
        }
    }
    return true;
}

bool read_radio_name(FILE *f, unsigned char *line, unsigned char *block) {
    if (!GET_NEXT_LINE(f, line, "Radio", nullptr)) return false;
    std::string name;
    if (GET_NEXT_LINE(f, line, nullptr, nullptr))
        name = calfile::first_word(reinterpret_cast<char *>(line));
    if (name.empty()) {
        box("ERROR : Could not parse radio name data");
        return false;
    }
    std::memset(block, 0, RADIO_NAME_BYTES); // the zero after the name is this one's
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): at most RADIO_NAME_BYTES - 1
    std::memcpy(block, name.data(), std::min<size_t>(name.size(), RADIO_NAME_BYTES - 1));
    return true;
}

// The radio name as the file holds it: the name up to its first zero (at most 8 bytes), as far
// as the reader takes it back - up to its first blank or control character. A name of which
// nothing would be read back (empty, or one the reader takes for a comment) is written as
// UNNAMED_RADIO, so that every file written can be read again.
constexpr const char *UNNAMED_RADIO = "-";
std::string radio_name_line(const unsigned char *block) {
    std::string name;
    for (unsigned i = 0; i < RADIO_NAME_BYTES && block[i] > ' ' && block[i] != 0x7F; ++i)
        name.push_back((char)block[i]);
    if (name.empty() || name[0] == '!' || name[0] == '#') return UNNAMED_RADIO;
    return name;
}

// The DCS1800 part is optional: its absence or damage only shows a box. Returns the block length.
unsigned char read_dcs1800(FILE *f, unsigned char *line, unsigned char *block) {
    for (unsigned w = 0; w < DCS1800.per_row; ++w) set_word(block, DCS1800.first_word + w, 0);
    if (!GET_NEXT_LINE(f, line, DCS1800.tag, nullptr))
        box("DCS1800 Tx calibration data tag not present");
    if (!GET_NEXT_LINE(f, line, nullptr, nullptr)) {
        box("DCS1800 Tx calibration data not present");
        return NVR_BLOCK_SIZE_GSM900;
    }
    if (store_row(line, block, DCS1800.first_word, DCS1800.per_row) < DCS1800.per_row)
        box(DCS1800.parse_error);
    return NVR_BLOCK_SIZE;
}

} // namespace

unsigned char UNMSG_PARSE_CALIBRATION_DATA_FIL(unsigned char *cal_buffer, unsigned char *length) {
    FILE *f = plat::dos_open_read(DEFAULT_CAL_FILE);
    if (!f) {
        char text[64];
        std::snprintf(text, sizeof text, "ERROR : Could not open %s --", DEFAULT_CAL_FILE);
        box(text);
        return 0;
    }
    {
        // The run keeps the file it uploaded from, so that it can be run again as it was.
        std::string all;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
        std::rewind(f);
        records::record_default_calfile(all);
    }
    unsigned char line[CAL_LINE_SIZE];
    bool ok = read_radio_name(f, line, cal_buffer);
    for (size_t i = 0; ok && i + 1 < SECTION_COUNT; ++i)
        ok = read_section(f, line, cal_buffer, SECTIONS[i]);
    if (ok) *length = read_dcs1800(f, line, cal_buffer);
    std::fclose(f);
    return ok ? 1 : 0;
}

void SAVE_CALIBRATION_DATA_FILE(unsigned char *cal_buffer, unsigned char length,
                                unsigned char *scr_buff) {
    if (length < NVR_DOWNLOAD_MIN) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Invalid downlink data length --  ");
        return;
    }
    const std::string when = calfile::calendar_text();
    calfile::FileName name;
    calfile::ask_file_name("Enter calibration data filename", name);
    plat::DosSave save;
    if (!calfile::begin_save(name, save, false)) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Could not open %s --  ", name);
        return;
    }
    FILE *f = save.f;
    calfile::write_header(f, "! EEPROM calibration data file (%s)", name, when, true);
    std::fprintf(f, "Radio Name\n%s\n\n", radio_name_line(cal_buffer).c_str());
    for (const NvrSection &s : SECTIONS) {
        std::fprintf(f, "%s\n", s.title);
        for (unsigned row = 0; row < s.rows; ++row) {
            for (unsigned i = 0; i < s.per_row; ++i)
                std::fprintf(f, i ? " 0x%04X" : "0x%04X",
                             word_at(cal_buffer, s.first_word + row * s.per_row + i));
            std::fputc('\n', f);
        }
        std::fputc('\n', f);
    }
    calfile::close_written(save, name, scr_buff, "-- ERROR : Could not write %s --  ");
}
