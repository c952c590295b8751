// The board test of a freshly assembled handset main board, and the jig loop around it.
//
// The sequence is one table of steps (board_test_steps.cpp) run by the two-attempt loop; the
// result flags, the result lines and the pass rule are tables too, so that readers outside
// the procedure (run records) find every step's name, verdict and limits.
#pragma once
#include "procedures/attempt_loop.h"
#include "procedures/battery_block.h"
#include "procedures/result_window.h"
#include <cstddef>
#include <ctime>
#include <span>

// Result flags of one board test: 0 = failed or not run, non-zero = passed. Each holds the
// outcome of its step's last execution.
enum BoardFlag : int {
    MMI_STATE,      // EEPROM full reset
    CAL_SAVE,       // upload of the default NVR calibration data
    WRT_RTC,        // clock write
    WAP_RESET_FLAG, // WAP reset
    LCD_FLAG,       // LCD contrast write
    INI_HANDSET,    // analog initialisation
    OFF_STATE,      // the OFF reading and its window
    TALK_STATE,     // the TALK reading and its window
    IDLE_STATE,     // set with the TALK reading
    FULL_STATE,     // the FULL reading and its window
    SAVE_BATT,      // storing of the battery calibration block
    WHARD_FLAG,     // hardware-version write
    COMP_RTC,       // clock comparison
    BOARD_FLAG_COUNT
};

struct ResultFlag_s {
    int flag;
    const char *name; // as the station's developers call it ("mmi_state")
    bool in_pass_rule = true;
};
inline constexpr ResultFlag_s BOARD_FLAGS[] = {
    {.flag = MMI_STATE, .name = "mmi_state"},
    {.flag = CAL_SAVE, .name = "cal_save"},
    {.flag = WRT_RTC, .name = "wrt_rtc"},
    {.flag = WAP_RESET_FLAG, .name = "wap_reset_flag"},
    {.flag = LCD_FLAG, .name = "lcd_flag", .in_pass_rule = false},
    {.flag = INI_HANDSET, .name = "ini_handset", .in_pass_rule = false},
    {.flag = OFF_STATE, .name = "off_state"},
    {.flag = TALK_STATE, .name = "talk_state"},
    {.flag = IDLE_STATE, .name = "idle_state"},
    {.flag = FULL_STATE, .name = "full_state"},
    {.flag = SAVE_BATT, .name = "save_batt"},
    {.flag = WHARD_FLAG, .name = "Whard_flag"},
    {.flag = COMP_RTC, .name = "comp_rtc", .in_pass_rule = false},
};
constexpr bool flags_in_order(std::span<const ResultFlag_s> flags, int count) {
    if ((int)flags.size() != count) return false;
    for (int i = 0; i < count; ++i)
        if (flags[i].flag != i) return false;
    return true;
}
static_assert(flags_in_order(BOARD_FLAGS, BOARD_FLAG_COUNT), "BOARD_FLAGS[i].flag == i");

constexpr unsigned EEPROM_RESET_WORD = 0x2767; // written low byte first
constexpr int BOARD_BUFFER_SIZE = 256;

// The locals of one board test run.
struct BoardRun_s {
    unsigned char buffer[BOARD_BUFFER_SIZE];       // request payloads
    unsigned char downlinkdata[BOARD_BUFFER_SIZE]; // response data of the last transaction
    unsigned char wrt_batt[BATT_BLOCK_BYTES];
    unsigned char lcd_temp[2]; // the contrast byte, then a zero byte
    unsigned char temp_byte;   // selector of READ EEPROM_OFFSET
    unsigned char length;      // length of the NVR calibration block
    int retry;
    unsigned char flags[BOARD_FLAG_COUNT];
    const char *fail_text; // set by a step whose failure text depends on what failed
    const char *fail_step; // set by a step whose failure is an earlier row's (the records)
};

// The sequence of each attempt, in the order it runs, and the steps run once after the
// attempts (board_test_steps.cpp).
extern const std::span<const Step_s<BoardRun_s>> BOARD_STEPS;
extern const std::span<const Step_s<BoardRun_s>> BOARD_CLOSING_STEPS;
extern const ResultWindow_s BOARD_RESULT_WINDOW;

// What the last board test that reached its closing steps left, as its result window showed it
// (an early end leaves it as it was): for a reader after the run, such as the station's tests.
struct BoardTestResult_s {
    bool valid;
    bool passed;
    unsigned char flags[BOARD_FLAG_COUNT];
    unsigned char wrt_batt[BATT_BLOCK_BYTES];
    unsigned char version[RHARD_TEMP_SIZE];
    long secs;
};
extern BoardTestResult_s LAST_BOARD_TEST;

// The pass rule: every flag of the rule non-zero.
bool board_passed(const unsigned char *flags);

// The contrast byte of the stored LCD contrast: high digit, low digit (value or character form).
unsigned char lcd_contrast_byte(const char *lcd_cont);

void LCA_BOARD(); // menu handler of " B'D & BATT "
void BOARDTEST();

// EEPROM writes. An item of the size the handset reports must fit one request packet after
// the two offset bytes; a larger one is refused.
constexpr unsigned EEPROM_WRITE_MAX = 248;
// True when the item a READ EEPROM_OFFSET answer names fits one request; otherwise a failure
// box (waiting) gives its size.
bool eeprom_item_fits(const unsigned char *downlinkdata);
// Writes `supplied` bytes of buffer_16 (zero-filled to the item's size) at the item that a
// READ EEPROM_OFFSET answer in `downlinkdata` names, then 50 ms. False when the item is too
// large for one request: a failure box says so and nothing is sent.
bool E3P_WACCESS(const unsigned char *downlinkdata, const unsigned char *buffer_16,
                 size_t supplied);
// One WRITE FT EEPROM BYTE request: offset, then Size bytes of Datas; not answered. Returns the
// low byte of Size; a Size over EEPROM_WRITE_MAX sends nothing and returns 0.
unsigned char E2P_WRITE(unsigned Offset, unsigned Size, const void *Datas);
