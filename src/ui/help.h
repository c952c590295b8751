// The help file viewer.
#pragma once

// The help file viewer's record.
struct ScrollBox_s {
    int x, y;             // top left corner
    int pn;               // text rows shown at once
    int cur;              // first row shown when the viewer opens
    int ttc, tbc;         // title text and title bar colours
    const char *ts;       // title
    int mtc, mbc;         // text and background colours of the rows
    const char *filename; // the help file, in the start directory
};

extern ScrollBox_s SBOX;

void HELP();
void SCROLLBOX(ScrollBox_s *box);
