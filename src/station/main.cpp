/*
 * Hands the command line to MAIN and returns its exit code.
 */
#include "station/kvb.h"

int main(int argc, char **argv) {
    return MAIN(argc, argv);
}
