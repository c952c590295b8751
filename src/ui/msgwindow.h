// The message log window: a framed, scrollable window that shows a message text.
#pragma once

struct MsgScrollBox_s {
    int x;   // not used: the window is always centred horizontally
    int y;   // top edge
    int pn;  // text rows shown at once
    int cur; // first line shown when the window opens
    int ttc, tbc;
    const char *ts;
    int mtc, mbc;
    char *p_msp; // the message text to show
};

extern MsgScrollBox_s MSGSBOX;

void MSGSCROLLWINDOW(char *string);
inline void MSGSCROLLWINDOW(unsigned char *string) {
    MSGSCROLLWINDOW(reinterpret_cast<char *>(string));
}
void MSGSCROLLBOX(MsgScrollBox_s *box);
