// The serial device backends behind open_serial().
#pragma once
#include "platform/serial.h"
#include <sys/stat.h>
#include <termios.h>

namespace plat {
// A tty device by path (/dev/ttyS0, /dev/ttyUSB0, a pty slave, a udev symlink).
std::unique_ptr<SerialDevice> open_termios_serial(const std::string &path, std::string &error);
// Sets raw mode and fmt in t: rate (the nearest standard one; rate 0 leaves it alone), data
// bits, parity, stop bits. Modem lines do not govern the line (CLOCAL), no flow control.
void apply_line_format(const LineFormat &fmt, termios &t);
// The modem-control call of the tty backend (ioctl TIOCMBIC, TIOCMGET), replaceable so that a
// test can see the calls made where no tty with modem lines is at hand.
using ModemControlCall = int (*)(int fd, unsigned long request, int *bits);
extern ModemControlCall modem_control_call;
// Whether the tty first opened (its status, the real path the name led to) is a pty, which is
// never opened again once it hung up; replaceable so that a test can play a serial adapter
// that is unplugged and plugged in again on ptys.
using PtyCheck = bool (*)(const struct stat &st, const std::string &real_path);
extern PtyCheck pty_check;
// A raw TCP connection to a serial server; host_port is "HOST:PORT".
std::unique_ptr<SerialDevice> open_tcp_serial(const std::string &host_port, std::string &error);
} // namespace plat
