// Running the station and its peers as processes in end-to-end tests.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcResult {
    int exit_code = -1; // -1: killed (time-out)
    std::string out, err;
};

// Path of a program built in this build tree (kvbstation, kvb-handset-sim).
std::string built_program(const std::string &name);

// Runs prog with args, waits at most timeout_s seconds (then SIGKILL), captures output.
ProcResult run_program(const std::string &prog, const std::vector<std::string> &args,
                       double timeout_s, const std::string &cwd = "");

// Starts prog in the background with stdout to a pipe; returns its pid and the first line it
// prints (read within timeout_s), e.g. the pty path of kvb-handset-sim.
pid_t spawn_with_first_line(const std::string &prog, const std::vector<std::string> &args,
                            std::string &first_line, double timeout_s);
void stop_process(pid_t pid); // SIGTERM, then SIGKILL after 2 s; reaps it

// A fresh temporary directory, removed with its contents when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
