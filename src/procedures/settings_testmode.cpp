#include "link/transactions.h"
#include "procedures/procedures.h"
#include "ui/msgtext.h"

namespace {
constexpr unsigned char CMD_VERIFY_HANDSET = 0x01;
}

void TESTMODE() {
    MSG_BUFF[0] = '\0';
    MOBILMSGCOM(MSG_BUFF, "Verify command to handset ", CMD_VERIFY_HANDSET, nullptr, 0);
}
