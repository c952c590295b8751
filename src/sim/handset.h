// The simulated handset: the firmware side of the station's packet protocol. It is fed the
// bytes the station sends, takes request packets out of them (02 0F command length data
// checksum) and gives back the bytes of its response packets (02 1F command length data error
// checksum). It keeps what the station stores (NVR block, battery calibration block, hardware
// version, clock, EEPROM) and reads its battery ADC from the supply voltage.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {

// Key of HandsetOptions::faults that applies to every command without an entry of its own.
constexpr int ALL_COMMANDS = -1;

struct HandsetFault {
    bool silent = false;       // no answer at all
    bool bad_checksum = false; // the checksum is one too small (the packet sums to 0xFE)
    bool stray = false;        // one stray byte (HandsetOptions::stray_byte) before the answer
    int error = -1;            // 0..255: answer with this error code instead of the real one
    int times = -1;            // how many more matching answers it spoils (counts down); -1: all
    int from = 1; // the first matching answer it spoils (1: the first); earlier ones are sound
    int seen = 0; // matching answers so far (counts up)
};

struct AdcPoint {
    double volts;
    int reading;
};

struct HandsetOptions {
    // Battery ADC readings at given supply voltages; linear in between, flat beyond the ends.
    std::vector<AdcPoint> adc_curve = {{3.3, 160}, {3.5, 200}, {4.2, 60}};
    int adc_fixed = -1; // 0..255: every battery ADC reading is this value
    // Not empty: the readings are these, one per READ BATT ADC, in turn and over again (for a
    // handset outside the station process, where the supply voltage cannot be seen). Each
    // reading moves the one taken to the back, so the front is always the next.
    std::vector<int> adc_sequence;
    // Not empty: each READ BATT ADC reads the curve at the next of these voltages, in turn and
    // over again, instead of at the supply voltage.
    std::vector<double> adc_volts;
    // Set: the handset is powered at this voltage whatever the simulated supply does (the
    // standalone simulator). Unset: it follows sim::world(), and is off while the output is.
    std::optional<double> fixed_volts;
    double min_volts = 2.8; // below this supply voltage the handset is off
    uint8_t stray_byte = 0x00;
    std::map<int, HandsetFault> faults; // by command code, or ALL_COMMANDS
    // Seconds the clock reads back ahead of what was set (a handset whose clock does not keep
    // the time it was given).
    int64_t rtc_drift_s = 0;
    // Sizes READ EEPROM_OFFSET reports instead of the real ones, by item selector.
    std::map<int, int> eeprom_item_size;
};

// The standalone simulator's defaults, once its options are read. Without a voltage of its own
// it is powered at 3.8 V; and told nothing of its readings either, its ADC reads the curve at
// the voltages the board test and the battery calibrations set, in the order they set them
// (3.3, 3.5, 4.2 V): the supply's voltage cannot be seen from outside the station, and so a
// board test against it passes.
void standalone_defaults(HandsetOptions &o);

constexpr size_t NVR_SIZE = 178;       // full NVR calibration block
constexpr size_t NVR_SIZE_SHORT = 142; // without the DCS1800 part
constexpr size_t EEPROM_SIZE = 512;

// What an EEPROM item selector of READ EEPROM_OFFSET (0x51) stands for.
struct EepromItem {
    uint8_t selector;
    uint16_t offset;
    uint16_t size;
};
// 0x00: the full-reset word area; 0x16: the LCD contrast byte.
const std::vector<EepromItem> &eeprom_items();

struct HandsetState {
    std::array<uint8_t, NVR_SIZE> nvr{}; // radio name first
    size_t nvr_uploads = 0;              // NVR blocks received (0x02)
    size_t nvr_length = 0;               // length of the last one: 142 or 178
    std::array<uint8_t, 8> batt_cal{160, 200, 200, 60, 160, 200, 200, 60}; // a calibrated board
    size_t batt_cal_stores = 0; // battery blocks received (0x2E)
    std::array<uint8_t, 8> hw_version{};
    std::array<uint8_t, EEPROM_SIZE> eeprom{};
    std::array<uint8_t, 9> imei{};
    bool analog_ready = false;
    size_t adc_reads = 0;          // READ BATT ADC requests answered
    int64_t rtc_seconds = 0;       // clock at rtc_set_ms, seconds since 1970 (no time zone)
    int64_t rtc_set_ms = 0;        // monotonic time the clock was set
    std::vector<uint8_t> commands; // command code of every complete request, in order
};

struct HandsetModel {
    // The options are read on every request, so faults can be changed while it runs, and a
    // fault's count goes down as it is used; they must outlive the model.
    explicit HandsetModel(HandsetOptions &options);

    // Takes bytes sent by the station; returns the bytes the handset answers with.
    std::vector<uint8_t> feed(const uint8_t *data, size_t n);
    std::vector<uint8_t> feed(const std::vector<uint8_t> &bytes) {
        return feed(bytes.data(), bytes.size());
    }

    bool powered() const;
    double supply_volts() const;
    uint8_t adc_reading() const; // what READ BATT ADC answers next

    // The clock as the handset counts it now: year, month, day, hour, minute, second.
    std::array<int, 6> rtc_now(int64_t ahead_s = 0) const;

    HandsetOptions &options;
    HandsetState state;

  private:
    enum class Rx { HEADER, DIRECTION, COMMAND, LENGTH, DATA, CHECKSUM };
    void restart() {
        rx_ = Rx::HEADER;
        data_.clear();
    }
    void take(uint8_t b, std::vector<uint8_t> &out);
    void answer(uint8_t command, const std::vector<uint8_t> &data, uint8_t error,
                std::vector<uint8_t> &out);
    void serve(std::vector<uint8_t> &out);

    Rx rx_ = Rx::HEADER;
    uint8_t command_ = 0;
    size_t remaining_ = 0;
    uint8_t sum_ = 0;
    std::vector<uint8_t> data_;
    int64_t last_byte_ms_ = 0;
};

// Builds one response packet: 02 1F command (n + 2) data error checksum.
std::vector<uint8_t> response_packet(uint8_t command, const std::vector<uint8_t> &data,
                                     uint8_t error);
// Builds one request packet: 02 0F command (n + 1) data checksum.
std::vector<uint8_t> request_packet(uint8_t command, const std::vector<uint8_t> &data);

} // namespace sim
