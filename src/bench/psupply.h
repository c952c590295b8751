// The bench supply that stands in for the handset's battery: set-up at start, battery voltage
// with a fixed current limit, output on and off, current measurement. CONF.supply chooses the
// model (0 = HP6632, any other value = HP3632); each model's command texts are one column of
// the command table.
#pragma once
#include <cstdint>

constexpr int MCURR_COUNT = 10;
extern float MCURR[MCURR_COUNT]; // the readings of the last measurement, in amperes
extern int32_t RD_CNT;           // byte count of each NI-488.2 read (20)

// Longest voltage text the voltage command takes ("3.80"): the command is built in 10 bytes,
// 5 for the prefix, 4 for the voltage, 1 for the terminator.
constexpr int MAX_VOLT_TEXT = 4;
// Longest reply the current measurement reads.
constexpr int REPLY_MAX = 20;

// Start-up step: "please wait" box, the supply set-up when CONF.Power_s is set, box cleared.
void SETUP_EQUIP();
// Opens the device; 3.80 V, 3.0 A limit, output on, front panel back in local control.
void SETUP_PSUPPLY();
void CLEARPWRSUPPLY();
// Voltage, current limit and output on, then 1000 ms. A voltage text longer than
// MAX_VOLT_TEXT characters is refused: nothing is sent, an error box names it.
void CHANGEBATLEV(const char *volt);
void OUTPUTON();
void OUTPUTONOFF();
// Ten current readings into MCURR; 1 when all ten were read, 0 after a failed read (reported).
int CURR_MEAS();
