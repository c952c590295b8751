// The handset's serial port: the five UART operations the station was written against,
// carried out on the installed serial device.
#pragma once
#include <cstdint>

extern int PORT_ADS; // I/O base of the configuration operations (0x3F8, COM1)

// Time-out mark of READCOM: no byte arrived in time.
constexpr int READCOM_TIMEOUT = 1000;

// What the two configuration operations have programmed, as the UART registers would hold it.
struct UartRegisters_s {
    uint8_t dll = 0; // divisor latch low byte
    uint8_t dlm = 0; // divisor latch high byte
    uint8_t lcr = 0; // line control register
};
extern UartRegisters_s uart_regs;

void BAUDSET(long baudrate);
void COMPARM(int parity, int stop, int databits);
void WRITECOM(int port, unsigned char *data, unsigned char outgoing_index);
int READCOM(int port);
void CLEARCOM(int port);
