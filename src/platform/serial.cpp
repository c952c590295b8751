#include "platform/serial.h"

namespace plat {
static SerialDevice *g_serial = nullptr;
SerialDevice *serial_device() {
    return g_serial;
}
void install_serial(SerialDevice *dev) {
    g_serial = dev;
}
} // namespace plat
