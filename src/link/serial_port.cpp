#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include <cstdio>

int PORT_ADS = 0x3F8;
UartRegisters_s uart_regs;

// Line format as the line-control and divisor registers describe it.
static plat::LineFormat format_from_registers() {
    plat::LineFormat f;
    unsigned divisor = uart_regs.dll | (uart_regs.dlm << 8);
    f.baud = divisor ? 115200L / divisor : 0;
    f.databits = 5 + (uart_regs.lcr & 0x03);
    f.stopbits = (uart_regs.lcr & 0x04) ? 2 : 1;
    f.parity = (uart_regs.lcr & 0x08) ? ((uart_regs.lcr & 0x10) ? 2 : 1) : 0;
    return f;
}

void BAUDSET(long baudrate) {
    if (baudrate <= 0) return; // a divisor is never computed from a zero rate
    unsigned divisor = (unsigned)(115200L / baudrate);
    uart_regs.lcr = 0x80; // divisor latch selected, format bits cleared for the moment
    uart_regs.dll = (uint8_t)(divisor & 0xFF);
    uart_regs.dlm = (uint8_t)((divisor >> 8) & 0xFF);
}

void COMPARM(int parity, int stop, int databits) {
    uint8_t parmbyte = (uint8_t)((databits - 5) & 0x03);
    if (stop == 2) parmbyte |= 0x04;
    if (parity != 0) parmbyte |= 0x08;
    if (parity == 2) parmbyte |= 0x10;
    uart_regs.lcr = parmbyte; // bit 7 clear: divisor latch deselected
    if (plat::SerialDevice *dev = plat::serial_device()) dev->configure(format_from_registers());
}

void WRITECOM(int port, unsigned char *data, unsigned char outgoing_index) {
    plat::SerialDevice *dev = plat::serial_device();
    if (outgoing_index > 0) plat::trace_bytes("serial", "tx", data, outgoing_index);
    if (dev && outgoing_index > 0) dev->write(data, outgoing_index);
    // Carrier detect is sampled once after every write, also after an empty one.
    if (dev && dev->carrier()) {
        std::printf("\r\nsend error detected in serial port%d", 1);
        std::fflush(stdout);
        // The console text above is the station's own; the log (a service's journal) gets
        // one whole line that says which port and why the station ended.
        std::fprintf(stderr,
                     "kvbstation: handset port '%s': carrier detect raised after a write (send "
                     "error detected in serial port1); the station ends\n",
                     dev->name().c_str());
        plat::end_program(1);
    }
}

int READCOM(int port) {
    plat::SerialDevice *dev = plat::serial_device();
    const time_t first = plat::calendar_time();
    for (;;) {
        // The time check comes before the data check: a byte that becomes ready in the pass
        // that detects the time-out stays pending.
        const time_t second = plat::calendar_time();
        if (difftime(second, first) > 3.0) return READCOM_TIMEOUT;
        if (dev && dev->readable()) {
            int b = dev->read_byte();
            if (b >= 0) {
                uint8_t byte = (uint8_t)b;
                plat::trace_bytes("serial", "rx", &byte, 1);
                return b;
            }
        }
        // Sleep until input arrives or the calendar second in which the time-out falls.
        int64_t deadline_ms = (int64_t)(first + 4) * 1000;
        int64_t wait = deadline_ms - plat::clock().calendar_ms();
        if (wait < 1) wait = 1;
        plat::wait_events(wait, plat::WAIT_SERIAL);
    }
}

void CLEARCOM(int port) {
    if (plat::SerialDevice *dev = plat::serial_device()) dev->discard_input();
}
