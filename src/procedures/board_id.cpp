/*
 * Asks the operator for a board id and hands it to the recorder for the next run.
 */
#include "procedures/board_id.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include "ui/inputboxes.h"

bool board_id_prompt = false;

namespace {
constexpr int PROMPT_FG = 15, PROMPT_BG = 4;
} // namespace

void ask_board_id() {
    if (!board_id_prompt || AUTOBDFLAG) return;
    // One byte beyond the field for the terminator.
    char id[BOARD_ID_CHARS + 1] = {};
    GETSTRSCANFBOX(BOARD_ID_PROMPT_TEXT, id, BOARD_ID_CHARS, PROMPT_FG, PROMPT_BG); // Esc: empty
    records::set_next_board_id(id);
}
