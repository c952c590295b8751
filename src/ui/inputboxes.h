// Value input boxes: a text (file name) that starts empty, and one decimal number.
#pragma once

int GETSTRSCANFBOX(const char *s, char *b, int maxlen, int tc, int bc);
void GETSCANFBOX(const char *s, int *b, int tc, int bc);
