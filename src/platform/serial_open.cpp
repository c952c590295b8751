/*
 * Opens the handset port by handing the given text and a table of port kinds to open_backend().
 */
#include "platform/serial_backends.h"

namespace plat {

namespace {
// The row with a null name is the plain device path, which has no prefix.
const SerialKind KINDS[] = {
    {.name = nullptr, .argument = Argument::NONE, .open = open_termios_serial, .usage = "DEV"},
    {.name = "tcp",
     .argument = Argument::REQUIRED,
     .open = open_tcp_serial,
     .usage = "tcp:HOST:PORT"},
};
} // namespace

const std::span<const SerialKind> SERIAL_KINDS = KINDS;
const BackendFamily SERIAL_FAMILY = {.what = "handset port", .name_in_failure = true};

std::unique_ptr<SerialDevice> open_serial(const std::string &given, std::string &error) {
    return open_backend(SERIAL_KINDS, SERIAL_FAMILY, given, error);
}

} // namespace plat
