#include "instruments/psupply.h"
#include "instruments/gpib.h"
#include "instruments/transport.h"
#include "platform/clock.h"
#include "ui/dialogs.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace instruments {

const SupplyModel HP6632_SUPPLY = {
    .clear = {"SYST:LANG COMP", "CLR;OUT 0"},
    .volt_prefix = "VSET ",
    .current_limit = "ISET 3.0",
    .output_on = "OUT 1",
    .output_off = "OUT 0",
    .current_query = "IOUT?",
    .query_wait_ms = 50,
};

const SupplyModel HP3632_SUPPLY = {
    .clear = {"*RST;*CLS;OUTP OFF", nullptr},
    .volt_prefix = "VOLT ",
    .current_limit = "CURR 3.0",
    .output_on = "OUTP ON",
    .output_off = "OUTP OFF",
    .current_query = "MEAS:CURR?",
    .query_wait_ms = 60,
};

} // namespace instruments

float MCURR[MCURR_COUNT] = {};
char mcurr_reply[MCURR_COUNT][REPLY_MAX + 1] = {};

namespace {

const instruments::SupplyModel *g_model = &instruments::HP6632_SUPPLY;

const instruments::SupplyModel &model() {
    return *g_model;
}

constexpr int VOLT_COMMAND_SIZE = 10;
constexpr int CLEAR_WAIT_MS = 500;
constexpr int LEVEL_WAIT_MS = 1000;
constexpr int ON_WAIT_MS = 2000;
constexpr int CYCLE_WAIT_MS = 1000;
constexpr int LOCAL_WAIT_MS = 500;

// A voltage that would not fit the command is not cut to a different voltage: it is refused.
bool refuse_voltage(const char *volt) {
    if (std::strlen(volt) <= (size_t)MAX_VOLT_TEXT) return false;
    char text[80];
    std::snprintf(text, sizeof text, " Voltage '%.12s' refused: more than %d characters ", volt,
                  MAX_VOLT_TEXT);
    instruments::trace_bus_failure("CHANGEBATLEV", std::string("voltage '") + volt +
                                                       "' longer than 4 characters, nothing sent");
    MSGBOX(text, DEVICE_FAILURE_FG, DEVICE_FAILURE_BG, 1);
    ERR_SOUND();
    return true;
}

} // namespace

void SETUP_PSUPPLY() {
    INITHPIBPORT();
    CLEARPWRSUPPLY();
    CHANGEBATLEV("3.80");
    ERROR_HANDLE(instruments::gpib_local(), instruments::gpib_local_name());
    plat::delay_ms(LOCAL_WAIT_MS);
}

void CLEARPWRSUPPLY() {
    for (const char *cmd : model().clear)
        if (cmd) TO_HP_PS(cmd);
    plat::delay_ms(CLEAR_WAIT_MS);
}

void CHANGEBATLEV(const char *volt) {
    const instruments::SupplyModel &m = model();
    if (!volt) volt = "";
    if (!refuse_voltage(volt)) {
        char command[VOLT_COMMAND_SIZE];
        std::snprintf(command, sizeof command, "%s%s", m.volt_prefix, volt);
        TO_HP_PS(command);
        TO_HP_PS(m.current_limit);
        TO_HP_PS(m.output_on);
    }
    plat::delay_ms(LEVEL_WAIT_MS);
}

void OUTPUTON() {
    TO_HP_PS(model().output_on);
    plat::delay_ms(ON_WAIT_MS);
}

void OUTPUTONOFF() {
    TO_HP_PS(model().output_off);
    plat::delay_ms(CYCLE_WAIT_MS);
    TO_HP_PS(model().output_on);
    plat::delay_ms(CYCLE_WAIT_MS);
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A reading is the decimal number at the start of the reply, as the standard conversion
// reads it: leading blanks, a sign, digits with one decimal point, an exponent when digits
// follow it; it stops at the first other character ("0.5A" reads 0.5). A reply that does not
// start with a decimal number (hexadecimal numbers, "nan", "inf", text, an empty line) or one
// whose number is not finite as a reading (1e400) is no reading: NaN, which the procedures
// judge as FAIL and show as "nan".
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

float reading_of(const char *text) {
    const char *p = text;
    while (is_blank(*p)) ++p;
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p) ++digits;
    if (*p == '.')
        for (++p; is_digit(*p); ++p) ++digits;
    if (digits == 0) return std::numeric_limits<float>::quiet_NaN();
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {
            while (is_digit(*e)) ++e;
            p = e;
        }
    }
    const std::string number(start, p);
    const double v = std::strtod(number.c_str(), nullptr);
    const float f = (float)v;
    return std::isfinite(v) && std::isfinite(f) ? f : std::numeric_limits<float>::quiet_NaN();
}

} // namespace

int CURR_MEAS() {
    const instruments::SupplyModel &m = model();
    char reply[REPLY_MAX + 1];
    for (int i = 0; i < MCURR_COUNT; ++i) {
        TO_HP_PS(m.current_query);
        plat::delay_ms(m.query_wait_ms);
        // Each reading starts from an empty buffer and the full reply length: a shorter reply
        // must not leave digits of the one before, nor cut the next reading short.
        std::memset(reply, 0, sizeof reply);
        if (ERROR_HANDLE(instruments::gpib_read(reply, REPLY_MAX), instruments::gpib_read_name()))
            return 0;
        std::memcpy(mcurr_reply[i], reply, sizeof mcurr_reply[i]);
        MCURR[i] = reading_of(reply);
    }
    return 1;
}

namespace instruments {
void use_supply_model(const SupplyModel *model) {
    if (model) g_model = model;
}
} // namespace instruments
