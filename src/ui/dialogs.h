// Standard dialogs and tunes: yes/no box, message box, text input box, the two tunes.
#pragma once
#include <cstdint>

constexpr int ANSWER_YES = -103;
constexpr int ANSWER_NO = -104;

// Automation-jig (robot) mode: message boxes stand at a fixed place and never wait, the message
// log window closes at once. 0 at start, never stored.
extern int16_t AUTOBDFLAG;

int YESNOBOX(const char *s, int sel, int tc, int bc);
void MSGBOX(const char *s, int tc, int bc, int st);
void CLRMSGBOX();
int GETSTRBOX(const char *s, char *b, int maxlen, int tc, int bc);
void END_SOUND();
void ERR_SOUND();
