#include "sim/handset.h"
#include "platform/clock.h"
#include "sim/world.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t HEADER = 0x02;
constexpr uint8_t DIR_REQUEST = 0x0F;
constexpr uint8_t DIR_RESPONSE = 0x1F;

// Error codes the handset answers with.
constexpr uint8_t OK = 0x00;
constexpr uint8_t E_DIR = 0x02;
constexpr uint8_t E_LENGTH = 0x03;
constexpr uint8_t E_CHKSUM = 0x04;
constexpr uint8_t E_UNREC = 0x06;
constexpr uint8_t E_DATA_LENGTH = 0x07;
constexpr uint8_t E_NV_READ = 0x09;
constexpr uint8_t E_RTC_SCOPE = 0x26;
constexpr uint8_t E_RTC_YEAR = 0x27;
constexpr uint8_t E_RTC_MONTH = 0x28;
constexpr uint8_t E_RTC_DAY = 0x29;
constexpr uint8_t E_RTC_HOUR = 0x2A;
constexpr uint8_t E_RTC_MINS = 0x2B;
constexpr uint8_t E_RTC_SECS = 0x2C;
constexpr uint8_t E_INVALID_REG = 0x2D;

constexpr int NO_ANSWER = -1; // the handset stays silent (EEPROM writes are never answered)

// A request whose bytes stop coming for this long is dropped; the next byte starts afresh.
constexpr int64_t PARTIAL_TIMEOUT_MS = 1000;

// The length byte counts the data plus the error code and checksum, so 253 + 2 = 255 is the most
// it can hold.
constexpr size_t MAX_RESPONSE_DATA = 253;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before. For 2000-01-01 this gives y = 1999, era 4, yoe 399, doy 306 and doe 146037,
    // and 4 * 146097 + 146037 - 719468 = 10957 days.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 first to round down
    // and keep yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

void civil_from_days(int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months with March as 0: day 306 of the year gives (1530 + 2) / 153 = 10, which is
    // January, and so the year goes up by one below.
    const unsigned mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = (int)(yoe + era * 400 + (m <= 2));
}

int days_in_month(int y, int m) {
    // The gap between the first of this month and the first of the next has leap years built in:
    // 29 for February 2000, 28 for February 2100. December rolls over to January of the next year.
    return (int)(days_from_civil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) -
                 days_from_civil(y, m, 1));
}

void put_word(std::vector<uint8_t> &out, unsigned w) {
    out.push_back((uint8_t)(w & 0xFF));
    out.push_back((uint8_t)((w >> 8) & 0xFF));
}

unsigned word_at(const std::vector<uint8_t> &d, size_t i) {
    // The caller must make sure that i + 1 lies inside the data. The length limits in COMMANDS do
    // this for rtc_store and eeprom_read; eeprom_write tests the size itself.
    return d[i] | (d[i + 1] << 8);
}

const uint8_t DEFAULT_IMEI[9] = {0x35, 0x10, 0x20, 0x30, 0x45, 0x67, 0x89, 0x01, 0x20};
const char DEFAULT_RADIO_NAME[] = "KVB-SIM";

// --- command handlers: request data in, response data out, error code (or NO_ANSWER) back ---

using Handler = int (*)(HandsetModel &, const std::vector<uint8_t> &, std::vector<uint8_t> &);

int verify(HandsetModel &, const std::vector<uint8_t> &, std::vector<uint8_t> &) {
    return OK;
}

int upload_nvr(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &) {
    if (req.size() != NVR_SIZE && req.size() != NVR_SIZE_SHORT) return E_DATA_LENGTH;
    // A short block replaces only the first 142 bytes; bytes 142 to 177 keep what they held, and a
    // download still returns all 178.
    std::copy(req.begin(), req.end(), h.state.nvr.begin());
    h.state.nvr_length = req.size();
    ++h.state.nvr_uploads;
    return OK;
}

int download_nvr(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    out.assign(h.state.nvr.begin(), h.state.nvr.end());
    return OK;
}

int init_analog(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &) {
    h.state.analog_ready = true;
    return OK;
}

int measure_rssi(HandsetModel &, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    // -85.5 * 256 = -21888, which is 0xAA80 as an unsigned word and goes out low byte first as 80
    // AA.
    put_word(out, (uint16_t)(int16_t)(-85.5 * 256)); // -85.50 in 1/256 units
    return OK;
}

int measure_freq_error(HandsetModel &, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    put_word(out, (uint16_t)(int16_t)-200); // ppb
    return OK;
}

// 32 bytes: channel, power, Tx parameters, Tx IQ imbalance, VCXO DAC, VCXO polynomial (from
// the NVR block), Rx gain code, calibration status, RF mode.
int rf_status(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    const auto &nvr = h.state.nvr;
    put_word(out, 62);                                           // channel
    out.push_back(5);                                            // transmit power
    out.insert(out.end(), nvr.begin() + 106, nvr.begin() + 116); // Tx parameters
    out.insert(out.end(), 3, 0);                                 // Tx Q/I imbalance
    put_word(out, 0x0800);                                       // VCXO DAC
    out.insert(out.end(), nvr.begin() + 8, nvr.begin() + 18);    // VCXO polynomial
    put_word(out, 0x0040);                                       // Rx gain code
    out.push_back(h.state.nvr_uploads ? 1 : 0);                  // calibration data good
    out.push_back(h.state.analog_ready ? 1 : 0);                 // RF mode
    return OK;
}

int read_imei(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    out.assign(h.state.imei.begin(), h.state.imei.end());
    return OK;
}

int read_serial(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    out.assign(h.state.hw_version.begin(), h.state.hw_version.end());
    return OK;
}

int store_serial(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &) {
    // Clearing first pads a shorter request with zeros. The command table caps the request at 8
    // bytes, the size of the array.
    h.state.hw_version.fill(0);
    std::copy(req.begin(), req.end(), h.state.hw_version.begin());
    return OK;
}

// Clock block: scope 0x00, year (word), month, day, hour, minute, second.
struct RtcField {
    int lo, hi;
    uint8_t error;
};
// The rows stand in the order of v in rtc_store, which pairs the two by index, so both must change
// together.
const RtcField RTC_FIELDS[] = {
    {0, 0, E_RTC_SCOPE}, {1980, 2099, E_RTC_YEAR}, {1, 12, E_RTC_MONTH}, {1, 31, E_RTC_DAY},
    {0, 23, E_RTC_HOUR}, {0, 59, E_RTC_MINS},      {0, 59, E_RTC_SECS},
};

int rtc_store(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &) {
    const int v[7] = {req[0], (int)word_at(req, 1), req[3], req[4], req[5], req[6], req[7]};
    // The first field out of range decides the error code. The month has to pass here before
    // days_in_month uses it.
    for (size_t i = 0; i < 7; ++i)
        if (v[i] < RTC_FIELDS[i].lo || v[i] > RTC_FIELDS[i].hi) return RTC_FIELDS[i].error;
    // The table lets days up to 31 through for every month; this catches the rest, such as 30
    // February.
    if (v[3] > days_in_month(v[1], v[2])) return E_RTC_DAY;
    h.state.rtc_seconds =
        days_from_civil(v[1], v[2], v[3]) * 86400 + v[4] * 3600 + v[5] * 60 + v[6];
    // The clock value and this stamp belong together: rtc_now() adds the time since the stamp to
    // the value.
    h.state.rtc_set_ms = plat::clock().now_ms();
    return OK;
}

int rtc_read(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &out) {
    if (!req.empty() && req[0] != 0) return E_RTC_SCOPE;
    std::array<int, 6> t = h.rtc_now(h.options.rtc_drift_s);
    put_word(out, (unsigned)t[0]);
    for (size_t i = 1; i < 6; ++i) out.push_back((uint8_t)t[i]);
    return OK;
}

int read_batt_adc(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    // The reading must be taken before the lists turn, as adc_reading() looks at their front
    // entries. With voltages 3.3, 3.5 and 4.2 on the default curve, successive requests answer
    // 160, 200, 60 and then 160 again.
    out.push_back(h.adc_reading());
    ++h.state.adc_reads;
    auto &seq = h.options.adc_sequence; // the next reading moves to the front
    if (!seq.empty()) std::rotate(seq.begin(), seq.begin() + 1, seq.end());
    auto &volts = h.options.adc_volts; // and so does the next voltage
    if (!volts.empty()) std::rotate(volts.begin(), volts.begin() + 1, volts.end());
    return OK;
}

int read_batt_cal(HandsetModel &h, const std::vector<uint8_t> &, std::vector<uint8_t> &out) {
    out.assign(h.state.batt_cal.begin(), h.state.batt_cal.end());
    return OK;
}

int store_batt_cal(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &) {
    std::copy(req.begin(), req.end(), h.state.batt_cal.begin());
    ++h.state.batt_cal_stores;
    return OK;
}

int eeprom_offset(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &out) {
    for (const EepromItem &item : eeprom_items()) {
        if (item.selector != req[0]) continue;
        auto size = h.options.eeprom_item_size.find(item.selector);
        put_word(out, item.offset);
        // A size from the options is cut to 16 bits, so -1 is reported as 0xFFFF.
        put_word(out, size == h.options.eeprom_item_size.end() ? item.size
                                                               : (unsigned)size->second & 0xFFFF);
        return OK;
    }
    return E_INVALID_REG;
}

// Offset (word) and the bytes to write. Never answered; a write outside the EEPROM is dropped.
int eeprom_write(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &) {
    // The command table accepts an empty request here, so one too short for the offset must be
    // caught before word_at reads it.
    if (req.size() < 2) return NO_ANSWER;
    const size_t offset = word_at(req, 0), n = req.size() - 2;
    // A write must fit as a whole: one byte at 511 is stored, two bytes at 511 change nothing.
    if (offset + n <= EEPROM_SIZE)
        std::copy(req.begin() + 2, req.end(), h.state.eeprom.begin() + offset);
    return NO_ANSWER;
}

// Offset (word) and an optional byte count (default 1); answers the offset and the bytes.
int eeprom_read(HandsetModel &h, const std::vector<uint8_t> &req, std::vector<uint8_t> &out) {
    const size_t offset = word_at(req, 0);
    // A count of 0 is taken as 1, and at most 251 bytes are read, because the offset takes two of
    // the 253 data bytes.
    const size_t n = std::min<size_t>(req.size() > 2 && req[2] ? req[2] : 1, MAX_RESPONSE_DATA - 2);
    if (offset + n > EEPROM_SIZE) return E_NV_READ;
    put_word(out, (unsigned)offset);
    out.insert(out.end(), h.state.eeprom.begin() + offset, h.state.eeprom.begin() + offset + n);
    return OK;
}

// Every command the handset knows, with the request data lengths it accepts.
struct Command {
    uint8_t code;
    // Inclusive bounds on the request data, tested by serve() before fn runs. Handlers that index
    // the request rely on the lower one, and the copies into 8-byte arrays rely on the upper one.
    uint8_t min_len, max_len;
    Handler fn;
};
const Command COMMANDS[] = {
    {0x01, 0, 0, verify},          {0x02, 0, 250, upload_nvr},
    {0x03, 0, 250, download_nvr},  {0x04, 0, 0, init_analog},
    {0x0D, 0, 250, measure_rssi},  {0x0E, 0, 250, measure_freq_error},
    {0x11, 0, 250, rf_status},     {0x1B, 0, 250, read_imei},
    {0x24, 0, 1, read_serial},     {0x26, 0, 8, store_serial},
    {0x28, 8, 8, rtc_store},       {0x29, 0, 1, rtc_read},
    {0x2C, 0, 250, read_batt_adc}, {0x2D, 0, 250, read_batt_cal},
    {0x2E, 8, 8, store_batt_cal},  {0x37, 0, 250, verify},
    {0x51, 1, 1, eeprom_offset},   {0x52, 0, 250, eeprom_write},
    {0x53, 2, 3, eeprom_read},
};

} // namespace

const std::vector<EepromItem> &eeprom_items() {
    static const std::vector<EepromItem> items = {
        {0x00, 0x0000, 0x0020}, // full reset: the reset word and the cleared area after it
        {0x16, 0x0116, 0x0001}, // LCD contrast
    };
    return items;
}

std::vector<uint8_t> response_packet(uint8_t command, const std::vector<uint8_t> &data,
                                     uint8_t error) {
    std::vector<uint8_t> p;
    p.reserve(data.size() + 6);
    for (uint8_t b : {HEADER, DIR_RESPONSE, command, (uint8_t)(data.size() + 2)}) p.push_back(b);
    for (uint8_t b : data) p.push_back(b);
    p.push_back(error);
    uint8_t sum = 0;
    for (uint8_t b : p) sum = (uint8_t)(sum + b);
    // Makes the whole packet add up to 0xFF in eight bits. For command 0x01 with no data and error
    // 0, 02 1F 01 02 00 add up to 0x24, so the checksum is 0xDB.
    p.push_back((uint8_t)(0xFF - sum));
    return p;
}

std::vector<uint8_t> request_packet(uint8_t command, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> p;
    p.reserve(data.size() + 5);
    for (uint8_t b : {HEADER, DIR_REQUEST, command, (uint8_t)(data.size() + 1)}) p.push_back(b);
    for (uint8_t b : data) p.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : p) sum = (uint8_t)(sum + b);
    // In eight bits this equals 0xFF - sum, the same rule as for responses: 02 0F 01 01 add up to
    // 0x13, which gives 0xEC.
    p.push_back((uint8_t)~sum);
    return p;
}

HandsetModel::HandsetModel(HandsetOptions &opts) : options(opts) {
    // The copy includes the terminating zero, 8 bytes in all, and so ends just before the VCXO
    // polynomial that rf_status() takes from byte 8 on.
    std::memcpy(state.nvr.data(), DEFAULT_RADIO_NAME, sizeof DEFAULT_RADIO_NAME);
    std::copy(std::begin(DEFAULT_IMEI), std::end(DEFAULT_IMEI), state.imei.begin());
    state.eeprom.fill(0xFF);
    state.rtc_seconds = days_from_civil(2000, 1, 1) * 86400;
    state.rtc_set_ms = plat::clock().now_ms();
}

void standalone_defaults(HandsetOptions &o) {
    if (o.fixed_volts) return;
    o.fixed_volts = 3.8;
    // A fixed reading or a sequence comes first in adc_reading(), so the voltages are filled in
    // only when neither is given.
    if (o.adc_fixed < 0 && o.adc_sequence.empty()) o.adc_volts = {3.3, 3.5, 4.2};
}

double HandsetModel::supply_volts() const {
    return options.fixed_volts ? *options.fixed_volts : world().volts;
}

bool HandsetModel::powered() const {
    // A fixed voltage bypasses the simulated output switch but still has to reach min_volts.
    if (!options.fixed_volts && !world().output_on) return false;
    return supply_volts() >= options.min_volts;
}

uint8_t HandsetModel::adc_reading() const {
    if (options.adc_fixed >= 0) return (uint8_t)std::min(options.adc_fixed, 255);
    const auto &seq = options.adc_sequence;
    if (!seq.empty()) return (uint8_t)std::clamp(seq.front(), 0, 255);
    std::vector<AdcPoint> curve = options.adc_curve;
    if (curve.empty()) return 0;
    // The search below needs rising voltages, and the options may list the points in another
    // order, so a copy is sorted.
    std::sort(curve.begin(), curve.end(),
              [](const AdcPoint &a, const AdcPoint &b) { return a.volts < b.volts; });
    const double v = options.adc_volts.empty() ? supply_volts() : options.adc_volts.front();
    double reading = curve.back().reading;
    if (v <= curve.front().volts) {
        reading = curve.front().reading;
    } else {
        for (size_t i = 1; i < curve.size(); ++i) {
            // Stops at the first point at or above v. As v lies above the point before it, b.volts
            // - a.volts is more than zero even if two points share a voltage. On the default curve
            // 3.4 V gives 160 + 40 * 0.1 / 0.2 = 180. Beyond the last point the loop finds nothing
            // and the reading stays at that point's value.
            if (v > curve[i].volts) continue;
            const AdcPoint &a = curve[i - 1], &b = curve[i];
            reading = a.reading + (b.reading - a.reading) * (v - a.volts) / (b.volts - a.volts);
            break;
        }
    }
    return (uint8_t)std::clamp(std::lround(reading), 0L, 255L);
}

std::array<int, 6> HandsetModel::rtc_now(int64_t ahead_s) const {
    const int64_t elapsed_ms = std::max<int64_t>(plat::clock().now_ms() - state.rtc_set_ms, 0);
    const int64_t t = state.rtc_seconds + elapsed_ms / 1000 + ahead_s;
    // Whole days down from the second, so that a time before 1970 still has its time of day.
    int64_t days = t / 86400, secs = t % 86400;
    // Division truncates towards zero: t = -1 gives day 0 and secs -1, corrected to day -1 and
    // 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int y, m, d;
    civil_from_days(days, y, m, d);
    return {y, m, d, (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60)};
}

std::vector<uint8_t> HandsetModel::feed(const uint8_t *data, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) take(data[i], out);
    return out;
}

void HandsetModel::take(uint8_t b, std::vector<uint8_t> &out) {
    if (!powered()) { // an unpowered handset hears nothing and forgets what it was receiving
        restart();
        return;
    }
    const int64_t now = plat::clock().now_ms();
    // Between packets the line may be quiet for any time. Inside one, a gap of exactly 1000 ms is
    // still accepted; a longer one drops what came before, and this byte is then judged as a
    // possible header.
    if (rx_ != Rx::HEADER && now - last_byte_ms_ > PARTIAL_TIMEOUT_MS) restart();
    last_byte_ms_ = now;
    switch (rx_) {
    case Rx::HEADER: // anything before a header byte is line noise
        if (b == HEADER) {
            sum_ = b;
            rx_ = Rx::DIRECTION;
        }
        break;
    case Rx::DIRECTION:
        if (b == DIR_REQUEST) {
            sum_ = (uint8_t)(sum_ + b);
            rx_ = Rx::COMMAND;
        } else if (b == HEADER) {
            sum_ = b; // a repeated header byte starts the packet again
        } else {
            answer(0x00, {b}, E_DIR, out); // communications error, with the byte in question
            restart();
        }
        break;
    case Rx::COMMAND:
        command_ = b;
        sum_ = (uint8_t)(sum_ + b);
        rx_ = Rx::LENGTH;
        break;
    case Rx::LENGTH:
        sum_ = (uint8_t)(sum_ + b);
        if (b == 0) { // the length counts the checksum, so it is at least 1
            answer(command_, {}, E_LENGTH, out);
            restart();
            break;
        }
        // The length less the checksum: 1 means no data and goes straight to the checksum, 255
        // means 254 data bytes.
        remaining_ = b - 1u;
        data_.clear();
        rx_ = remaining_ ? Rx::DATA : Rx::CHECKSUM;
        break;
    case Rx::DATA:
        data_.push_back(b);
        sum_ = (uint8_t)(sum_ + b);
        if (--remaining_ == 0) rx_ = Rx::CHECKSUM;
        break;
    case Rx::CHECKSUM:
        sum_ = (uint8_t)(sum_ + b);
        // The sum runs from the header through the checksum, which was chosen to bring it to 0xFF.
        // serve() reads data_, so restart() has to come after it.
        if (sum_ == 0xFF)
            serve(out);
        else
            answer(command_, {}, E_CHKSUM, out);
        restart();
        break;
    }
}

void HandsetModel::serve(std::vector<uint8_t> &out) {
    // Recorded before the tests below, so unknown commands and wrong lengths appear in the list
    // too; a packet with a bad checksum does not get this far.
    state.commands.push_back(command_);
    const Command *cmd = nullptr;
    for (const Command &c : COMMANDS)
        if (c.code == command_) cmd = &c;
    if (!cmd) return answer(command_, {}, E_UNREC, out);
    if (data_.size() < cmd->min_len || data_.size() > cmd->max_len)
        return answer(command_, {}, E_DATA_LENGTH, out);
    std::vector<uint8_t> resp;
    const int error = cmd->fn(*this, data_, resp);
    // NO_ANSWER skips answer() altogether, so a command that stays silent by itself does not use
    // up a fault's count.
    if (error != NO_ANSWER) answer(command_, resp, (uint8_t)error, out);
}

void HandsetModel::answer(uint8_t command, const std::vector<uint8_t> &data, uint8_t error,
                          std::vector<uint8_t> &out) {
    // The command's own fault entry, else the one for all commands; a used-up entry is none.
    const HandsetFault *fault = nullptr;
    auto it = options.faults.find(command);
    if (it == options.faults.end()) it = options.faults.find(ALL_COMMANDS);
    if (it != options.faults.end() && ++it->second.seen >= it->second.from &&
        it->second.times != 0) {
        fault = &it->second;
        if (it->second.times > 0) --it->second.times;
    }
    if (fault && fault->silent) return;
    if (fault && fault->error >= 0) error = (uint8_t)fault->error;
    std::vector<uint8_t> packet = response_packet(command, data, error);
    if (fault && fault->bad_checksum) packet.back() = (uint8_t)(packet.back() - 1);
    if (fault && fault->stray) out.push_back(options.stray_byte);
    out.insert(out.end(), packet.begin(), packet.end());
}

} // namespace sim
