// One line of a result window: a step's text and its verdict, as the board test, the battery
// calibrations and the sleep-current test show them.
#pragma once

// Writes str and one blank at (x, y) in colour 0, then ": OK  " in colour 12 (flag non-zero) or
// ": FAIL" in colour 9 (flag 0) one character cell further on, and leaves the text colour at 0.
// The background colour is the caller's.
void HBPRINTF(int x, int y, const char *str, unsigned char flag);
