// The console report of the NI-488.2 status after a failed call.
#include "instruments/gpib.h"
#include <cstdio>

namespace {

struct StatusBit {
    int bit;
    const char *name;
};
// From the highest bit down, as the report lists them.
const StatusBit STATUS_BITS[] = {
    {ni488::ERR, "ERR"},   {ni488::TIMO, "TIMO"},   {ni488::END, "END"},     {ni488::SRQI, "SRQI"},
    {ni488::RQS, "RQS"},   {ni488::SPOLL, "SPOLL"}, {ni488::EVENT, "EVENT"}, {ni488::CMPL, "CMPL"},
    {ni488::LOK, "LOK"},   {ni488::REM, "REM"},     {ni488::CIC, "CIC"},     {ni488::ATN, "ATN"},
    {ni488::TACS, "TACS"}, {ni488::LACS, "LACS"},   {ni488::DTAS, "DTAS"},   {ni488::DCAS, "DCAS"},
};

struct ErrorText {
    int code;
    const char *text;
};
// The codes have gaps, such as from 7 to 10, so an entry is found by its code, not its position.
const ErrorText ERROR_TEXTS[] = {
    {ni488::EDVR, " EDVR <DOS Error>\n"},        {ni488::ECIC, " ECIC <Not CIC>\n"},
    {ni488::ENOL, " ENOL <No Listener>\n"},      {ni488::EADR, " EADR <Address error>\n"},
    {ni488::EARG, " EARG <Invalid argument>\n"}, {ni488::ESAC, " ESAC <Not Sys Ctrlr>\n"},
    {ni488::EABO, " EABO <Op. aborted>\n"},      {ni488::ENEB, " ENEB <No GPIB board>\n"},
    {ni488::EOIP, " EOIP <Async I/O in prg>\n"}, {ni488::ECAP, " ECAP <No capability>\n"},
    {ni488::EFSO, " EFSO <File sys. error>\n"},  {ni488::EBUS, " EBUS <Command error>\n"},
    {ni488::ESTB, " ESTB <Status byte lost>\n"}, {ni488::ESRQ, " ESRQ <SRQ stuck on>\n"},
    {ni488::ETAB, " ETAB <Table Overflow>\n"},
};

} // namespace

void GPIBERR(const char *msg) {
    // ibsta is signed, so with ERR set it is negative; without the cast 0x8100 would print as
    // ffff8100.
    const unsigned sta = (uint16_t)ibsta;
    std::printf("%s\n", msg);
    std::printf("ibsta = &H%x  <", sta);
    // For 0x8100 this prints ERR and CMPL.
    for (const StatusBit &b : STATUS_BITS)
        if (sta & (unsigned)b.bit) std::printf(" %s", b.name);
    std::printf(" >\n");
    // A successful call leaves iberr alone, so without ERR above this is an earlier failure's code
    // or the initial 0.
    std::printf("iberr = %d", iberr);
    // The texts bring the line break that the number lacks. 0 is a code like the others and prints
    // EDVR.
    for (const ErrorText &e : ERROR_TEXTS)
        if (e.code == iberr) std::fputs(e.text, stdout);
    std::printf("ibcnt = %d\n", ibcnt);
    std::printf("\n");
    // Brings the report out at once even when standard output is buffered, as it is into a file.
    std::fflush(stdout);
}
