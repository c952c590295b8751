// Opening what the command line names (devices, presenter, files) before the screen opens,
// and the start-up steps between the screen layer and the menu.
#pragma once

namespace station {
// Parses the command line and opens every device. Returns -1 when the station may go on,
// otherwise the exit code to end with (0 after --help/--version, 2 after an error, which has
// been reported on stderr naming the option or device).
int open_devices(int argc, char **argv);
// Opens the presenter (the window) and the speaker the command line chose; -1 when the station
// may go on, otherwise the exit code (2, reported on stderr). Called during the serial port's
// start-up pause, so that opening the window adds nothing to the start-up time.
int open_display();

// Configuration, start-up dialog (and the bench rows it chooses), result directories and
// equipment set-up, in that order.
void run_startup_steps();

// Hands the configuration fields and their save to the settings commands.
void install_settings();
} // namespace station
