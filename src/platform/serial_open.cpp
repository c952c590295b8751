#include "platform/serial_backends.h"
#include "sim/sim_serial.h"

namespace plat {

std::unique_ptr<SerialDevice> open_serial(const std::string &spec, std::string &error) {
    std::string why;
    std::unique_ptr<SerialDevice> dev;
    if (spec.empty()) {
        why = "no device given";
    } else if (spec == "sim") {
        dev = sim::open_sim_serial();
    } else if (spec.rfind("tcp:", 0) == 0) {
        dev = open_tcp_serial(spec.substr(4), why);
    } else {
        dev = open_termios_serial(spec, why);
    }
    if (!dev) error = "cannot open handset port '" + spec + "': " + why;
    return dev;
}

} // namespace plat
