/*
 * Empties MSG_BUFF before passing it to MOBILMSGCOM along with the handset verify command.
 */
#include "link/transactions.h"
#include "procedures/procedures.h"
#include "ui/msgtext.h"

void TESTMODE() {
    MSG_BUFF[0] = '\0';
    MOBILMSGCOM(MSG_BUFF, "Verify command to handset ", HandsetCommand::VERIFY_HANDSET, nullptr, 0);
}
