// The bench supply that stands in for the handset's battery: set-up, battery voltage with a
// fixed current limit, output on and off, current measurement. Each model's command texts are
// one row of the model table; the station hands over the row of the configured model.
#pragma once
#include <cstdint>

constexpr int MCURR_COUNT = 10;
extern float MCURR[MCURR_COUNT]; // the readings of the last measurement, in amperes

// Longest voltage text the voltage command takes ("3.80"): the command is built in 10 bytes,
// 5 for the prefix, 4 for the voltage, 1 for the terminator.
constexpr int MAX_VOLT_TEXT = 4;
// Longest reply the current measurement reads.
constexpr int REPLY_MAX = 20;

// Opens the device; 3.80 V, 3.0 A limit, output on, front panel back in local control.
void SETUP_PSUPPLY();
void CLEARPWRSUPPLY();
// Voltage, current limit and output on, then 1000 ms. A voltage text longer than
// MAX_VOLT_TEXT characters is refused: nothing is sent, an error box names it.
void CHANGEBATLEV(const char *volt);
void OUTPUTON();
void OUTPUTONOFF();
// The replies of the last measurement, as read (terminated).
extern char mcurr_reply[MCURR_COUNT][REPLY_MAX + 1];
// Ten current readings into MCURR; 1 when all ten were read, 0 after a failed read (reported).
// A reply that gives no reading (no decimal number at its start, or none that is finite) is
// NaN in MCURR; its text stays in mcurr_reply.
int CURR_MEAS();

namespace instruments {

// Every command text of one supply model, and its pause between a current query and its read.
struct SupplyModel {
    const char *clear[2]; // at set-up, in order (null: none)
    const char *volt_prefix;
    const char *current_limit;
    const char *output_on;
    const char *output_off;
    const char *current_query;
    int query_wait_ms;
};
extern const SupplyModel HP6632_SUPPLY; // compatibility language
extern const SupplyModel HP3632_SUPPLY; // SCPI

// The model the supply control speaks to from now on (HP6632_SUPPLY until one is handed over).
void use_supply_model(const SupplyModel *model);

} // namespace instruments
