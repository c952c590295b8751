// Choosing the bus from the --bus text: every refusal names the transport or the device.
#include "instruments/transport.h"
#include "instruments/transport_select.h"
#include "station/backends.h"
#include <gtest/gtest.h>

// The cases go from the outside in: a name that is no transport, the empty text included; a known
// transport without the part it needs; and a part that is itself wrong. A port has to be a number
// as a whole, so "5025x" fails like 0 does. For the simulated bus, address 31 is above the
// highest, 30, "5+5" names one address twice and "5+" ends in an empty one.
TEST(TransportSelectTest, BadTransportTextsAreRefusedWithAReason) {
    struct Case {
        const char *given;
        const char *error;
    } const cases[] = {
        {"gpib",
         "unknown bus transport 'gpib' (use sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]], "
         "replay:SOURCE, scpi-tcp:HOST:PORT, prologix:DEV, prologix-tcp:HOST:PORT, "
         "linux-gpib[:LIBRARY] or shared:PATH)"},
        {"", "unknown bus transport '' (use sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]], "
             "replay:SOURCE, scpi-tcp:HOST:PORT, prologix:DEV, prologix-tcp:HOST:PORT, "
             "linux-gpib[:LIBRARY] or shared:PATH)"},
        {"scpi-tcp", "bus transport 'scpi-tcp' wants the form scpi-tcp:HOST:PORT"},
        {"prologix:", "bus transport 'prologix:' wants the form prologix:DEV"},
        {"scpi-tcp:localhost", "scpi-tcp: 'localhost' is not HOST:PORT"},
        {"prologix-tcp:127.0.0.1:0",
         "prologix-tcp: '127.0.0.1:0': port '0' is not a number from 1 to 65535"},
        {"scpi-tcp:127.0.0.1:5025x",
         "scpi-tcp: '127.0.0.1:5025x': port '5025x' is not a number from 1 to 65535"},
        {"sim:current=lots", "sim: unknown setting 'current=lots' "
                             "(sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])"},
        {"sim:address=31", "sim: unknown setting 'address=31' "
                           "(sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])"},
        {"sim:address=5+5", "sim: unknown setting 'address=5+5' "
                            "(sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])"},
        {"sim:address=5+", "sim: unknown setting 'address=5+' "
                           "(sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])"},
        {"shared", "bus transport 'shared' wants the form shared:PATH"},
    };
    for (const Case &c : cases) {
        // A new string for each case, so a refusal that sets no message cannot pass on the text of
        // the one before.
        std::string err;
        EXPECT_FALSE(station::select_bus(c.given, err)) << c.given;
        // Compared in full, so a change to the list of transports or to the settings of the
        // simulated bus has to be made here too.
        EXPECT_EQ(err, c.error) << c.given;
    }
}

TEST(TransportSelectTest, TheChosenTransportIsInstalled) {
    std::string err;
    ASSERT_TRUE(station::select_bus("sim", err)) << err;
    // Stops the test here, as the next line calls through this pointer.
    ASSERT_NE(instruments::transport(), nullptr);
    EXPECT_EQ(instruments::transport()->name(), "sim");
    // The installed transport is global and would otherwise stay for later tests in the same
    // process.
    instruments::install_transport(nullptr);
}
