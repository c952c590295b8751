// What the board test and Battery Cal Only do around their attempts, in one place: the
// opening (board id, the run's record, the power cycled), the start of each attempt, and the
// closing (the record ended, the end tune, the day file, the supply back, the result window).
#pragma once
#include "procedures/result_window.h"
#include <ctime>

// Before the attempts: the board's id asked, the run of `procedure` (records::BOARD_TEST, ...)
// begun, the handset port cleared, the supply to 3.20 V and cycled, 3000 ms. The run's first
// moment, from which its elapsed time counts.
time_t open_automatic_run(const char *procedure);

// The start of attempt `retry` (0 or 1): recorded, the block cleared; before the second, the
// read-back version cleared and the supply switched on again, 3000 ms. Then " Wait Testing....".
void start_automatic_attempt(int retry, unsigned char *wrt_batt);

// After the attempts (and the closing steps): the result lines and the read-back version
// recorded and the run ended with `passed`, committed before the day file is written; the end
// tune, the day file's record, the supply back to 3.20 V (when the station uses it), the
// type-ahead dropped and the result window drawn. The elapsed seconds the window shows; the
// caller closes the window.
long close_automatic_run(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values, bool passed, time_t first);
