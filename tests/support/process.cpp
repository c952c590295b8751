/*
 * Runs programs for tests and provides temporary directories, whole-file reading and writing, a
 * key pipe and a wait for text in a file. Each start forks and replaces the child with the
 * program; a child that cannot do so leaves with code 127 through _exit, which skips the exit
 * handlers and buffers copied from the parent. run_program collects the output and reaps the child
 * itself, while the spawn functions return a process id that the caller hands to wait_exit or
 * stop_process.
 */
#include "support/process.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string built_program(const std::string &name) {
    return std::string(KVB_BINARY_DIR) + "/" + name;
}

// The pointers lead into prog and args, so both must outlive the result. execv finds the end of
// the list by the final null.
static std::vector<char *> argv_of(const std::string &prog, const std::vector<std::string> &args) {
    std::vector<char *> v;
    v.push_back(const_cast<char *>(prog.c_str()));
    for (const auto &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

ProcResult run_program(const std::string &prog, const std::vector<std::string> &args,
                       double timeout_s, const std::string &cwd) {
    ProcResult res;
    // Close-on-exec: the program gets only its 1 and 2 (dup2 clears the flag there), and no
    // other child started meanwhile holds a write end that would keep a pipe open.
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0) return res;
    if (pipe2(errp, O_CLOEXEC) != 0) {
        close(outp[0]);
        close(outp[1]);
        return res;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        auto av = argv_of(prog, args);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    // If the parent kept its write ends, the pipes would never report end of file, and the loop
    // would run until the time-out.
    close(outp[1]);
    close(errp[1]);
    if (pid < 0) { // waitpid(-1) below would take any child
        close(outp[0]);
        close(errp[0]);
        return res;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    // Both pipes are drained together, since a program blocks once a pipe that nobody reads is
    // full. The loop ends normally when both have reached end of file.
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            // Output read before the time-out stays in the result, though the exit code becomes
            // -1.
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int r = poll(fds, 2, (int)std::min<long long>(left, 200));
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A closed write end may be reported as POLLHUP alone, and only a read then shows the
            // end of file.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? res.out : res.err).append(buf, (size_t)n);
                else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other pipe can go on alone.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // A time-out and death by a signal both give -1; a program that could not be started gives
    // 127.
    res.exit_code = (!killed && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return res;
}

// Returns once a whole line has come, the output has ended or the time is up, so first_line may be
// empty or incomplete while the process id is still valid.
pid_t spawn_with_first_line(const std::string &prog, const std::vector<std::string> &args,
                            std::string &first_line, double timeout_s) {
    int outp[2];
    if (pipe2(outp, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], 1);
        auto av = argv_of(prog, args);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    close(outp[1]);
    first_line.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    pollfd pfd{outp[0], POLLIN, 0};
    while (first_line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) > 0) {
            char c;
            if (read(outp[0], &c, 1) != 1) break;
            first_line.push_back(c);
        }
    }
    // Keep reading its output in the background so it never blocks on a full pipe.
    std::thread([fd = outp[0]] {
        char buf[512];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }).detach();
    // "ready\r\n" becomes "ready".
    while (!first_line.empty() && (first_line.back() == '\n' || first_line.back() == '\r'))
        first_line.pop_back();
    return pid;
}

void stop_process(pid_t pid) {
    // kill treats 0 and negative numbers as process groups, or as every process for -1, so the -1
    // of a failed start must not reach it.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Allows 40 checks 50 ms apart, about 2 s, for an orderly end. SIGKILL cannot be ignored, so
    // the blocking wait after it also reaps a stubborn child.
    for (int i = 0; i < 40; ++i) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/kvbtest.XXXXXX";
    char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // When mkdtemp fails, path is the shared /tmp itself, which must not be removed.
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, which lets wait_for_text start before the
// file exists.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

pid_t spawn_program(const std::string &prog, const std::vector<std::string> &args,
                    const std::string &log_path) {
    pid_t pid = fork();
    if (pid == 0) {
        // Both streams share this one open file and append to it. Text from an earlier run stays
        // there, and wait_for_text would find it too.
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        auto av = argv_of(prog, args);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        // Death by a signal gives -1, just as a time-out does.
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

KeyFifo::KeyFifo(const std::string &p) : path(p) {
    mkfifo(path.c_str(), 0600);
}

KeyFifo::~KeyFifo() {
    if (fd_ >= 0) close(fd_);
}

void KeyFifo::send(const std::string &lines) {
    // The descriptor stays open between calls, because the reader would see end of file as soon as
    // the last writer closed.
    if (fd_ < 0) fd_ = open(path.c_str(), O_WRONLY); // blocks until the station opens it
    if (fd_ < 0) return;
    ssize_t n = write(fd_, lines.data(), lines.size());
    (void)n;
}

bool wait_for_text(const std::string &file, const std::string &text, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read again each time, so text written in several pieces is found once
        // it is complete.
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
