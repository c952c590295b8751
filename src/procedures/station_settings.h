// The station settings the settings commands read and change. The configuration record and
// its save belong to the station, which hands them over here once at start-up; every change is
// saved at once through `save`, the station's one way of writing the record.
#pragma once

constexpr int HARDVER_SIZE = 9;  // at most 8 characters and the terminator
constexpr int LCD_CONT_SIZE = 3; // high digit, low digit, terminator

struct StationSettings_s {
    int (*Power_s)();               // non-zero: the bench power supply is used
    int (*Country)();               // country/operator selection
    void (*set_Country)(int value); // (16 bits are kept)
    char *hardver;                  // HARDVER_SIZE bytes: the hardware version text
    char *Lcd_cont;                 // LCD_CONT_SIZE bytes: the LCD contrast
    void (*save)();                 // saves the whole record
    // Read by the board test.
    int (*WrLcdFlag)() = nullptr; // 1: the board test writes the LCD contrast
    int (*BL501)() = nullptr;     // 3: a robot reader is in use (the WAP-reset box does not wait)
};

// Empty until the station installs it; the settings commands need every field.
extern StationSettings_s station_settings;
