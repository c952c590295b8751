// The board's identity: with --board-id prompt the station asks for the board's serial number
// before each board test and each battery calibration, and the run keeps it. A barcode scanner
// types it into the keyboard and ends it with Enter.
#pragma once

// Set by the station from its command line; off: no box, the procedures run as they always did.
extern bool board_id_prompt;

// The box's prompt and field: 20 characters, the prompt in 15 on 4.
inline constexpr const char *BOARD_ID_PROMPT_TEXT = " Board S/N : ";
inline constexpr int BOARD_ID_CHARS = 20;

// Asks for the board id when the prompt is on and the station is not in jig mode (the jig
// line's board is not known to the station). What is typed and ended with Enter is the id of
// the run the procedure begins next; Esc, or Enter on an empty field, lets the run go on
// without one. Call it before the run begins, so the wait for the operator is no part of the
// run's time.
void ask_board_id();
