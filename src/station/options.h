// The command line of kvbstation.
#pragma once
#include <string>
#include <vector>

namespace station {

struct Options {
    std::string dir; // start directory (empty: current)
    std::string handset = "/dev/ttyS0";
    std::string bus = "linux-gpib";
    std::string jig = "none";
    std::string display; // "sdl" or "headless"; empty: sdl when a display is there
    int scale = 1;
    std::string keys; // key script
    std::string screen_log;
    std::string snapshot;
    std::string sound; // "sdl", "pcspkr" or "none"; empty: by display
    std::string trace;
    std::string records;      // PostgreSQL connection string, or "none"; empty: records.db only
    std::string station_id;   // empty: the host name
    std::string pc;           // the PC in the records; empty: the host name
    int socket = 0;           // the PC's socket this station serves (1-99); 0: none
    std::string http;         // "[ADDR:]PORT" of the browser view; empty: none
    std::string http_control; // the token that lets the page type keys ("@FILE": read from FILE)
    std::vector<std::string> http_hosts; // more names a request's Host may give (--http-host)
    std::string board_id = "none";       // "prompt": ask for the board's serial number
    std::string limits;                  // the limits file; empty: limits.toml when there
    int supply_address = 5;              // the supply's GPIB primary address (0-30)
    bool bus_given = false;              // --bus was on the command line (not the default)
    bool demo = false;                   // --demo
    bool help = false;
    bool version = false;
};

// Parses argv. On a bad option returns false with error set (naming the option).
bool parse_options(int argc, char **argv, Options &opt, std::string &error);

// The usage text of --help, its backend forms from the tables of kinds (station/backends.h).
std::string usage();

} // namespace station
