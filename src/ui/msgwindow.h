// The message log window: a framed, scrollable window that shows a message text.
#pragma once

struct MsgScrollBox_s {
    int x;          // not used: the window is always centred horizontally
    int y;          // top edge
    int pn;         // text rows shown at once
    int cur;        // first line shown when the window opens
    int ttc, tbc;   // title text and title bar colours
    const char *ts; // title ("Downlink massage": the station's own spelling, kept as it stands)
    int mtc, mbc;   // text and background colours of the rows
    char *p_msp;    // the message text to show
};

extern MsgScrollBox_s MSGSBOX;

void MSGSCROLLWINDOW(char *string);
inline void MSGSCROLLWINDOW(unsigned char *string) {
    MSGSCROLLWINDOW(reinterpret_cast<char *>(string));
}
void MSGSCROLLBOX(MsgScrollBox_s *box);
