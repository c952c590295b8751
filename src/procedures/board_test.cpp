// The board test: preparation, the attempts of BOARD_STEPS and its closing steps (the final
// upload of the default calibration data), the record, the result window and the jig verdict;
// and the jig loop.
#include "procedures/board_test.h"
#include "link/command_codes.h"
#include "link/packet.h"
#include "platform/clock.h"
#include "platform/ioport.h"
#include "platform/jig.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "procedures/automatic_run.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The four battery flags stand on two lines each, because one reading judges both batteries: bytes
// 0 to 3 of the block are Battery1, bytes 4 to 7 Battery2. COMP_RTC has no line, so a failed clock
// comparison does not show here. Each conversion in a text has to suit the line's value kind.
const ResultLine_s BOARD_LINES[] = {
    {.dy = 32,
     .text = "Full reset command... [%4x]",
     .value = LineValue::RESET_WORD,
     .flag = MMI_STATE},
    {.dy = 48, .text = "Default Cal data upload     ", .flag = CAL_SAVE},
    {.dy = 64, .text = "Write RTC setting command   ", .flag = WRT_RTC},
    {.dy = 80, .text = "WAP RESET                   ", .flag = WAP_RESET_FLAG},
    {.dy = 96,
     .text = "LCD contrast [%d]           ",
     .value = LineValue::CONTRAST,
     .flag = LCD_FLAG},
    {.dy = 112, .text = "initialize handset command  ", .flag = INI_HANDSET},
    {.dy = 128,
     .text = "Battery1 Icon OFF    [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 0,
     .flag = OFF_STATE},
    {.dy = 144,
     .text = "Battery1 Icon TALK   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 1,
     .flag = TALK_STATE},
    {.dy = 160,
     .text = "Battery1 Icon IDLE   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 2,
     .flag = IDLE_STATE},
    {.dy = 176,
     .text = "Battery1 Icon FULL   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 3,
     .flag = FULL_STATE},
    {.dy = 192,
     .text = "Battery2 Icon OFF    [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 4,
     .flag = OFF_STATE},
    {.dy = 208,
     .text = "Battery2 Icon TALK   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 5,
     .flag = TALK_STATE},
    {.dy = 224,
     .text = "Battery2 Icon IDLE   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 6,
     .flag = IDLE_STATE},
    {.dy = 240,
     .text = "Battery2 Icon FULL   [%3d]  ",
     .value = LineValue::BLOCK_BYTE,
     .arg = 7,
     .flag = FULL_STATE},
    {.dy = 256, .text = "Save Battery code           ", .flag = SAVE_BATT},
    {.dy = 272, .text = "hard ware version [%8s]", .value = LineValue::VERSION, .flag = WHARD_FLAG},
};

constexpr int JIG_POLL_MS = 300;
constexpr int VERDICT_SHOW_MS = 1000;

// Passes on just the retry count and the battery block; the result flags are not touched here.
void start_attempt(BoardRun_s &r) {
    start_automatic_attempt(r.retry, r.wrt_batt);
}

// The port is written before the box and the pause, so the jig can read the verdict at once. It
// stays on the port until LCA_BOARD writes JIG_IDLE.
void jig_verdict(bool passed) {
    if (passed) {
        outportb(JIG_OUT_PORT, JIG_PASS);
        MSGBOX(" PASS : Battery Calibration !!!", PROGRESS_FG, PROGRESS_BG, 0);
    } else {
        outportb(JIG_OUT_PORT, JIG_FAIL);
        MSGBOX("FAIL : Battery Calibration !!!", FAILURE_FG, FAILURE_BG, 0);
    }
    plat::delay_ms(VERDICT_SHOW_MS);
    CLRMSGBOX();
}

} // namespace

// The lines above run from 32 to 272 in steps of 16, so the elapsed time at 288 takes the next
// row. A line added to the table has to move both offsets.
const ResultWindow_s BOARD_RESULT_WINDOW = {
    .title = "B'd Test Result",
    .lines = BOARD_LINES,
    .elapsed_dy = 288,
    .hint_dy = 312,
};

BoardTestResult_s last_board_test = {};

// Indexing flags by i relies on the static_assert that BOARD_FLAGS[i].flag equals i. Flags outside
// the rule, such as LCD_FLAG, can be 0 in a passed run.
bool board_passed(const unsigned char *flags) {
    for (int i = 0; i < BOARD_FLAG_COUNT; ++i)
        if (BOARD_FLAGS[i].in_pass_rule && !flags[i]) return false;
    return true;
}

unsigned char lcd_contrast_byte(const char *lcd_cont) {
    const unsigned char hi = (unsigned char)lcd_cont[0] & 0x0F;
    const unsigned char b1 = (unsigned char)lcd_cont[1];
    // Digits and plain values below 0x3A keep their low four bits; letters of either case come out
    // right because only the low four bits of the difference count. "4B" gives 4 and 0x42 - 0x57 =
    // 0xEB, masked to 0x0B, so 0x4B. The high digit is just masked, so it must be '0' to '9' or a
    // value.
    const unsigned char lo = b1 < 0x3A ? (b1 & 0x0F) : (unsigned char)((b1 - 0x57) & 0x0F);
    return (unsigned char)(hi << 4 | lo);
}

void BOARDTEST() {
    // Zeroed, so a step that never runs counts as not passed.
    BoardRun_s r{};
    const time_t first = open_automatic_run(records::BOARD_TEST);
    // A run that ends at once was committed with its failing step before its box; a box of the
    // closing (def.cal missing) waits after the run is committed with its verdict as it stands
    const auto verdict = [](const BoardRun_s &run) { return board_passed(run.flags); };
    if (run_attempts(BOARD_STEPS, BOARD_CLOSING_STEPS, r, start_attempt, +verdict) ==
        AttemptsEnd::ENDED_AT_ONCE)
        return;

    // Taken after the closing steps, since their uploads can still change CAL_SAVE.
    const bool passed = board_passed(r.flags);
    // The contrast comes from the settings, not from lcd_temp, so its line has a value even when
    // the LCD step did not apply.
    const ResultValues_s values = {.reset_word = EEPROM_RESET_WORD,
                                   .contrast = lcd_contrast_byte(station_settings.Lcd_cont),
                                   .block = r.wrt_batt,
                                   .version = RHARD_TEMP};
    const long secs = close_automatic_run(BOARD_RESULT_WINDOW, r.flags, values, passed, first);
    if (!AUTOBDFLAG) close_result_window();

    last_board_test.valid = true;
    last_board_test.passed = passed;
    std::memcpy(last_board_test.flags, r.flags, sizeof r.flags);
    std::memcpy(last_board_test.wrt_batt, r.wrt_batt, sizeof r.wrt_batt);
    std::memcpy(last_board_test.version, RHARD_TEMP, sizeof RHARD_TEMP);
    last_board_test.secs = secs;
    if (AUTOBDFLAG) jig_verdict(passed);
}

void LCA_BOARD() {
    if (!AUTOBDFLAG) {
        BOARDTEST();
        return;
    }
    progress_box(" LCA mode on...  ");
    // One round per board: ready, wait for the start signal, test, then idle. F10 during the wait
    // is the way out.
    for (;;) {
        outportb(JIG_OUT_PORT, JIG_READY);
        plat::delay_ms(JIG_POLL_MS);
        for (;;) {
            progress_box(" Wait Start signal...Quit is F10...");
            const uint8_t signal = inportb(JIG_IN_PORT);
            plat::delay_ms(JIG_POLL_MS);
            // Keys are checked before the signal just read, so F10 wins over a start in the same
            // pass. Another key is swallowed and the start still counts.
            if (KBHIT()) {
                const int key = GETKEY();
                CLRMSGBOX();
                if (key == plat::KEY_F10) {
                    outportb(JIG_OUT_PORT, JIG_IDLE);
                    plat::delay_ms(JIG_POLL_MS);
                    return;
                }
            }
            if (signal == JIG_START) break;
        }
        CLRMSGBOX();
        BOARDTEST();
        // Replaces the verdict, which jig_verdict has held for 1000 ms.
        outportb(JIG_OUT_PORT, JIG_IDLE);
    }
}

bool eeprom_item_fits(const unsigned char *downlinkdata) {
    // Low byte first: bytes 0x00, 0x01 mean 256, which is refused, while 248 still fits.
    const unsigned size = downlinkdata[2] + 256u * downlinkdata[3];
    if (size <= EEPROM_WRITE_MAX) return true;
    char text[80];
    std::snprintf(text, sizeof text, " FAIL..  E2prom item of %u bytes, at most %u fit ", size,
                  EEPROM_WRITE_MAX);
    MSGBOX(text, FAILURE_FG, FAILURE_BG, 1);
    return false;
}

bool E3P_WACCESS(const unsigned char *downlinkdata, const unsigned char *buffer_16,
                 size_t supplied) {
    // Must come before the copy: the reported size can reach 65535, and the buffer holds 256
    // bytes.
    if (!eeprom_item_fits(downlinkdata)) return false;
    const unsigned offset = downlinkdata[0] + 256u * downlinkdata[1];
    const unsigned size = downlinkdata[2] + 256u * downlinkdata[3];
    unsigned char buffer[BOARD_BUFFER_SIZE] = {};
    // Surplus supplied bytes are dropped. Two bytes for an item of four go out followed by two
    // zeros.
    std::memcpy(buffer, buffer_16, std::min<size_t>(size, supplied));
    E2P_WRITE(offset, size, buffer);
    plat::delay_ms(50);
    // True means the request was sent, not that the handset stored it, as the write is not
    // answered.
    return true;
}

unsigned char E2P_WRITE(unsigned Offset, unsigned Size, const void *Datas) {
    // Keeps the copy inside payload and the length, at most 250, inside one byte.
    if (Size > EEPROM_WRITE_MAX) return 0;
    unsigned char payload[2 + EEPROM_WRITE_MAX];
    payload[0] = (unsigned char)(Offset & 0xFF);
    payload[1] = (unsigned char)((Offset >> 8) & 0xFF);
    std::memcpy(payload + 2, Datas, Size);
    SEND_PACKET(command_byte(HandsetCommand::WRITE_FT_EEPROM_BYTE), payload,
                (unsigned char)(Size + 2));
    // A Size of 0 also returns 0, though its request is sent, so 0 alone does not prove a refusal.
    return (unsigned char)(Size & 0xFF);
}
