// Standard dialogs and tunes: yes/no box, message box, text input box, the two tunes.
#pragma once
#include <cstdint>

constexpr int ANSWER_YES = -103;
constexpr int ANSWER_NO = -104;

// Automation-jig (robot) mode: message boxes stand at a fixed place and never wait, the message
// log window closes at once. 0 at start, never stored.
extern int16_t AUTOBDFLAG;

// Told when a box begins to wait for the operator (its text) and when the answer came; the
// procedures keep each wait with the run it stood in. A box of a box is told as well, inside
// the outer one's wait. Unset: nobody is told.
struct OperatorWaitHooks {
    void (*begins)(const char *text) = nullptr;
    void (*ends)() = nullptr;
};
void set_operator_wait_hooks(const OperatorWaitHooks &hooks);

int YESNOBOX(const char *s, int sel, int tc, int bc);
void MSGBOX(const char *s, int tc, int bc, int st);
// The colours of the message boxes of the procedures: progress 15 on 4, failure 4 on 9.
inline constexpr int PROGRESS_FG = 15, PROGRESS_BG = 4;
inline constexpr int FAILURE_FG = 4, FAILURE_BG = 9;
// A device or file the station cannot use: 15 on 9; a shortage (memory, a missing help file):
// 9 on 0; a wait the handset imposes: 10 on 0.
inline constexpr int DEVICE_FAILURE_FG = 15, DEVICE_FAILURE_BG = 9;
inline constexpr int SHORTAGE_FG = 9, SHORTAGE_BG = 0;
inline constexpr int WAIT_FG = 10, WAIT_BG = 0;
void CLRMSGBOX();
int GETSTRBOX(const char *s, char *b, int maxlen, int tc, int bc);
void END_SOUND();
void ERR_SOUND();
