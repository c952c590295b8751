// What kvb-handset-sim reads from its pty or TCP port: any bytes, in pieces, into the simulated
// handset (sim::HandsetModel), set up with options as the program's command line can give them
// (supply voltage, battery ADC curve, fixed reading or sequence, faults, clock drift, EEPROM
// item sizes). Every answer is checked: a stray byte only where a stray fault is set, then
// 02 1F command length data error checksum, summing to FF (FE under a bad-checksum fault), no
// answer to a silenced command, the error a fault names, the data length of its command; the
// commands answered are those the handset took, in order; what is read back matches what the
// handset holds, a clock reading is a real time of day and a battery reading lies within the
// curve. The handset's blocks keep their sizes.
//
// Input: a count byte (low three bits: how many option records follow), that many records of
// four bytes (kind, then three bytes of its values), a byte of choices for the pieces (bits
// 0-4: piece size 1 to 32; bit 5: every other piece is a single byte; bits 6-7: the pause
// after each piece, none, 10 ms, 1000 ms or 1001 ms on the handset's clock - a request whose
// bytes stop for more than a second is dropped), then the bytes the handset is sent.
#include "platform/clock.h"
#include "sim/handset.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr uint8_t STRAY_BYTE = 0x00; // the program's stray byte (no option changes it)

// The program's options from a record of the input, within the ranges its parser accepts.
void apply_option(sim::HandsetOptions &o, bool &adc_given, const uint8_t r[4]) {
    const unsigned word = (unsigned)r[2] << 8 | r[3];
    auto fault = [&]() -> sim::HandsetFault & {
        return o.faults[(r[0] & 0x80) ? sim::ALL_COMMANDS : (int)r[1]];
    };
    switch (r[0] % 10) {
    case 0: o.fixed_volts = word * 30.0 / 65535; break; // --volts 0..30
    case 1: {                                           // --adc V=N
        const double volts = r[1] * 30.0 / 255;
        if (!adc_given) o.adc_curve.clear();
        adc_given = true;
        auto same = std::find_if(o.adc_curve.begin(), o.adc_curve.end(),
                                 [&](const sim::AdcPoint &p) { return p.volts == volts; });
        if (same != o.adc_curve.end())
            same->reading = r[2];
        else
            o.adc_curve.push_back({volts, r[2]});
        break;
    }
    case 2: o.adc_fixed = r[1]; break;                                        // --adc-fixed
    case 3: o.adc_sequence.insert(o.adc_sequence.end(), r + 1, r + 4); break; // --adc-sequence
    case 4: fault().silent = true; break;
    case 5: fault().bad_checksum = true; break;
    case 6: fault().stray = true; break;
    case 7: // --error CMD=CODE
        fault().error = r[2];
        break;
    case 8: { // --rtc-drift S, within +-4e9 s
        const int64_t s = (int16_t)word;
        o.rtc_drift_s = (r[1] & 1) ? s * 122070 : s;
        break;
    }
    case 9: o.eeprom_item_size[r[1]] = (int)word; break; // --eeprom-size SEL=N
    }
}

// The data length of an answer without error, by command (-1: any, checked elsewhere; absent:
// the command is never answered without error).
std::optional<int> ok_data_length(uint8_t command) {
    switch (command) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x26:
    case 0x28:
    case 0x2E:
    case 0x37: return 0;
    case 0x03: return (int)sim::NVR_SIZE;
    case 0x0D:
    case 0x0E: return 2;
    case 0x11: return 32;
    case 0x1B: return 9;
    case 0x24:
    case 0x2D: return 8;
    case 0x29: return 7;
    case 0x2C: return 1;
    case 0x51: return 4;
    case 0x53: return -1;
    default: return std::nullopt;
    }
}

// Error codes of the framing of a request (never the answer of a command the handset took).
constexpr uint8_t E_DIR = 0x02, E_LENGTH = 0x03, E_CHKSUM = 0x04;
constexpr uint8_t E_DATA_LENGTH = 0x07; // a request's data longer or shorter than it takes

struct Answer {
    bool stray;
    uint8_t command;
    std::vector<uint8_t> data;
    uint8_t error;
};

const sim::HandsetFault *fault_of(const sim::HandsetOptions &o, uint8_t command) {
    auto it = o.faults.find(command);
    if (it == o.faults.end()) it = o.faults.find(sim::ALL_COMMANDS);
    return it == o.faults.end() ? nullptr : &it->second;
}

// Splits what the handset sent into answers; aborts at anything that is not one.
std::vector<Answer> parse_answers(const sim::HandsetOptions &o, const std::vector<uint8_t> &out) {
    std::vector<Answer> answers;
    size_t i = 0;
    while (i < out.size()) {
        Answer a{};
        if (out[i] == STRAY_BYTE) {
            a.stray = true;
            ++i;
        }
        if (out.size() - i < 6 || out[i] != 0x02 || out[i + 1] != 0x1F) std::abort();
        a.command = out[i + 2];
        const size_t length = out[i + 3];
        if (length < 2 || out.size() - i < 4 + length) std::abort(); // header, data, error, sum
        a.data.assign(out.begin() + (long)i + 4, out.begin() + (long)(i + 4 + length - 2));
        a.error = out[i + 4 + length - 2];
        uint8_t sum = 0;
        for (size_t k = i; k < i + 4 + length; ++k) sum = (uint8_t)(sum + out[k]);
        const sim::HandsetFault *f = fault_of(o, a.command);
        if (f && f->silent) std::abort(); // a silenced command is never answered
        if (sum != ((f && f->bad_checksum) ? 0xFE : 0xFF)) std::abort();
        if (a.stray != (f && f->stray)) std::abort();
        if (f && f->error >= 0 && a.error != f->error) std::abort();
        answers.push_back(std::move(a));
        i += 4 + length;
    }
    return answers;
}

bool is_framing_answer(const Answer &a) {
    return (a.error == E_DIR && a.command == 0x00 && a.data.size() == 1 && a.data[0] != 0x0F) ||
           ((a.error == E_LENGTH || a.error == E_CHKSUM) && a.data.empty());
}

int days_in_month(int y, int m) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

// What an answer without error says, against the handset's state after the piece. `taken`
// lists the commands taken in the piece, so that a block read before it was stored again in the
// same piece is not compared.
void check_ok_answer(const sim::HandsetModel &h, const Answer &a,
                     const std::vector<uint8_t> &taken) {
    const std::optional<int> len = ok_data_length(a.command);
    if (!len) std::abort();
    if (*len >= 0 && a.data.size() != (size_t)*len) std::abort();
    auto took = [&](uint8_t c) { return std::find(taken.begin(), taken.end(), c) != taken.end(); };
    auto same = [&](const auto &block) {
        return std::equal(a.data.begin(), a.data.end(), block.begin(), block.end());
    };
    const sim::HandsetState &s = h.state;
    switch (a.command) {
    case 0x03:
        if (!took(0x02) && !same(s.nvr)) std::abort();
        break;
    case 0x1B:
        if (!same(s.imei)) std::abort();
        break;
    case 0x24:
        if (!took(0x26) && !same(s.hw_version)) std::abort();
        break;
    case 0x2D:
        if (!took(0x2E) && !same(s.batt_cal)) std::abort();
        break;
    case 0x29: { // a real time of day
        const int y = a.data[0] | a.data[1] << 8, m = a.data[2], d = a.data[3];
        if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m) || a.data[4] > 23 ||
            a.data[5] > 59 || a.data[6] > 59)
            std::abort();
        break;
    }
    case 0x2C: { // the fixed reading, one of the sequence, or within the curve's readings
        const auto &o = h.options;
        const int r = a.data[0];
        if (o.adc_fixed >= 0) {
            if (r != o.adc_fixed) std::abort();
        } else if (!o.adc_sequence.empty()) {
            if (std::find(o.adc_sequence.begin(), o.adc_sequence.end(), r) == o.adc_sequence.end())
                std::abort();
        } else if (!o.adc_curve.empty()) {
            int lo = 255, hi = 0;
            for (const sim::AdcPoint &p : o.adc_curve) {
                lo = std::min(lo, p.reading);
                hi = std::max(hi, p.reading);
            }
            if (r < lo || r > hi) std::abort();
        } else if (r != 0) {
            std::abort();
        }
        break;
    }
    case 0x51: { // an item the handset has, at its place
        const unsigned offset = a.data[0] | a.data[1] << 8;
        bool known = false;
        for (const sim::EepromItem &item : sim::eeprom_items()) known |= item.offset == offset;
        if (!known) std::abort();
        break;
    }
    case 0x53: { // the offset, then at least one byte, all inside the EEPROM
        if (a.data.size() < 3) std::abort();
        const size_t offset = a.data[0] | a.data[1] << 8, n = a.data.size() - 2;
        if (offset + n > sim::EEPROM_SIZE) std::abort();
        if (!took(0x52) &&
            !std::equal(a.data.begin() + 2, a.data.end(), s.eeprom.begin() + (long)offset))
            std::abort();
        break;
    }
    }
}

// The handset's own limits, whatever it was sent.
void check_state(const sim::HandsetModel &h) {
    const sim::HandsetState &s = h.state;
    if (s.nvr_length != 0 && s.nvr_length != sim::NVR_SIZE && s.nvr_length != sim::NVR_SIZE_SHORT)
        std::abort();
    if (s.nvr_uploads > s.commands.size() || s.batt_cal_stores > s.commands.size() ||
        s.adc_reads > s.commands.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The EEPROM items lie inside the EEPROM.
    for (const sim::EepromItem &item : sim::eeprom_items())
        if ((size_t)item.offset + item.size > sim::EEPROM_SIZE) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    size_t at = 1;
    const size_t records = bytes[0] & 7;
    if (size < at + records * 4 + 1) return 0;

    plat::VirtualClock clock;
    plat::install_clock(&clock);
    sim::HandsetOptions options;
    bool adc_given = false;
    for (size_t i = 0; i < records; ++i, at += 4) apply_option(options, adc_given, bytes + at);
    sim::standalone_defaults(options); // the program's defaults
    const uint8_t choices = bytes[at++];
    const size_t piece = 1 + (choices & 31);
    static const int64_t PAUSES_MS[] = {0, 10, 1000, 1001};
    const int64_t pause_ms = PAUSES_MS[choices >> 6];

    // Whether any fault changes the error code: then a framing answer cannot be told from the
    // answer of a command the handset took.
    bool error_faults = false;
    for (const auto &[command, f] : options.faults) error_faults |= f.error >= 0;

    {
        sim::HandsetModel model(options);
        bool single = false;
        while (at < size) {
            const size_t n = std::min(single ? 1 : piece, size - at);
            if (choices & 32) single = !single;
            const size_t commands_before = model.state.commands.size();
            const std::vector<uint8_t> out = model.feed(bytes + at, n);
            at += n;
            const std::vector<Answer> answers = parse_answers(options, out);
            const std::vector<uint8_t> taken(model.state.commands.begin() + (long)commands_before,
                                             model.state.commands.end());
            // The commands answered are those taken (less the silenced ones and the EEPROM
            // writes, which are answered only when longer than the handset takes), in order.
            std::vector<uint8_t> expected, answered;
            for (uint8_t c : taken) {
                const sim::HandsetFault *f = fault_of(options, c);
                if (c != 0x52 && !(f && f->silent)) expected.push_back(c);
            }
            for (const Answer &a : answers) {
                if (!error_faults && is_framing_answer(a)) continue;
                const sim::HandsetFault *f = fault_of(options, a.command);
                if (a.command == 0x52) {
                    if (!is_framing_answer(a) && !(f && f->error >= 0) && a.error != E_DATA_LENGTH)
                        std::abort();
                    continue;
                }
                if (a.error == 0x00 && !(f && f->error >= 0)) check_ok_answer(model, a, taken);
                if (!(f && f->error >= 0) && a.error != 0x00 && !a.data.empty() &&
                    !(a.command == 0x00 && a.data.size() == 1))
                    std::abort(); // an error answer carries no data
                answered.push_back(a.command);
            }
            if (!error_faults && answered != expected) std::abort();
            if (error_faults && answered.size() < expected.size()) std::abort();
            check_state(model);
            clock.advance(pause_ms);
        }
    }
    plat::install_clock(nullptr);
    return 0;
}
