// The frame of the input boxes: a grey dialog with a coloured prompt bar and a grey input bar
// below it, centred on the screen, as wide as a field of n characters.
#pragma once
#include <cstdint>

struct InputFrame_s {
    int x1, y1, x2, y2;
    int16_t saved_fore, saved_back; // window colours when the box opened
};

// Remembers the window colours, draws the frame for n characters with the prompt s in tc on
// bc, then sets the field colours 7 on 8 and puts the text cursor at the start of the field.
InputFrame_s open_input_frame(const char *s, int n, int tc, int bc);
// Gives the remembered colours back; the box stays drawn.
void restore_input_frame_colours(const InputFrame_s &f);
// Gives the remembered colours back and erases the box to colour 0.
void close_input_frame(const InputFrame_s &f);
