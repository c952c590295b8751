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

// Starts prog in the background, stdout and stderr appended to log_path; returns its pid.
pid_t spawn_program(const std::string &prog, const std::vector<std::string> &args,
                    const std::string &log_path);
// Waits at most timeout_s for pid to end; its exit code, or -1 (then it is killed).
int wait_exit(pid_t pid, double timeout_s);

// Writes key script lines into a FIFO the station reads (opens it on first use).
struct KeyFifo {
    explicit KeyFifo(const std::string &path); // makes the FIFO
    ~KeyFifo();
    void send(const std::string &lines); // e.g. "Up\nEnter\n"
    std::string path;

  private:
    int fd_ = -1;
};

// Waits until file contains text (polling), at most timeout_s; true when it did.
bool wait_for_text(const std::string &file, const std::string &text, double timeout_s);
