#include "platform/serial_backends.h"
#include "sim/sim_serial.h"

namespace plat {

std::unique_ptr<SerialDevice> open_serial(const std::string &given, std::string &error) {
    std::string why;
    std::unique_ptr<SerialDevice> dev;
    if (given.empty()) {
        why = "no device given";
    } else if (given == "sim") {
        dev = sim::open_sim_serial();
    } else if (given.rfind("tcp:", 0) == 0) {
        dev = open_tcp_serial(given.substr(4), why);
    } else {
        dev = open_termios_serial(given, why);
    }
    if (!dev) error = "cannot open handset port '" + given + "': " + why;
    return dev;
}

} // namespace plat
