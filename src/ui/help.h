// The help file viewer.
#pragma once

struct ScrollBox_s {
    int x, y;
    int pn;
    int cur;
    int ttc, tbc;
    const char *ts;
    int mtc, mbc;
    const char *filename;
};

extern ScrollBox_s SBOX;

void HELP();
void SCROLLBOX(ScrollBox_s *box);
