// Flat, bevelled and framed boxes the dialogs, menus and viewers are drawn with.
#pragma once

constexpr int BOX_RAISED = -101; // light (15) top and left, dark (7) bottom and right
constexpr int BOX_SUNKEN = -102; // the other way round

void PUTRECBOX(int x1, int y1, int x2, int y2, int c);
void PUTPLANBOX(int x1, int y1, int x2, int y2, int cc, int ec);
void PUT3DBOX(int x1, int y1, int x2, int y2, int c, int t, int u);
void PUT3DBOXE(int x1, int y1, int x2, int y2, int c, int t, int u);
void PUTFATBOX(int x1, int y1, int x2, int y2, int c, int u);
void PUTWINBOX(int x1, int y1, int x2, int y2, int tc, int bc);
