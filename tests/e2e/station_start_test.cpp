// The station's start on a line PC: a handset adapter that comes up after the station, a
// station started where no display is, a window asked for where none can be shown.
#include "support/process.h"
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs f with the display variables gone (as over ssh or under a service), then puts them back.
struct NoDisplay {
    NoDisplay() {
        for (const char *v : VARS) {
            const char *was = std::getenv(v);
            saved.emplace_back(v, was ? std::optional<std::string>(was) : std::nullopt);
            unsetenv(v);
        }
    }
    ~NoDisplay() {
        for (const auto &[name, value] : saved)
            if (value) setenv(name, value->c_str(), 1);
    }
    static constexpr const char *VARS[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    std::vector<std::pair<const char *, std::optional<std::string>>> saved;
};

} // namespace

// A USB adapter that udev names a moment after the station started: the station says once that
// it waits, opens nothing of its screen meanwhile, and starts as usual when the name is there.
TEST(StationStart, AHandsetDeviceThatAppearsLateIsWaitedForThenTheStationStarts) {
    TempDir dir;
    std::string pty;
    pid_t sim = spawn_with_first_line(built_program("kvb-handset-sim"), {}, pty, 10);
    ASSERT_FALSE(pty.empty());
    const std::string dev = dir.file("ttyUSB-late"); // as /dev/serial/by-id/... before udev
    KeyFifo keys(dir.file("keys"));
    const std::string out = dir.file("station.out"), screen = dir.file("screen.log");
    pid_t station = spawn_program(built_program("kvbstation"),
                                  {"--dir", dir.path, "--display", "headless", "--keys", keys.path,
                                   "--screen-log", screen, "--handset", dev, "--bus", "sim"},
                                  out);
    const std::string waiting = "kvbstation: waiting for handset device " + dev + " ...\n";
    ASSERT_TRUE(wait_for_text(out, waiting, 60)) << read_file(out);
    EXPECT_FALSE(std::filesystem::exists(screen)) << "the screen started before the device came";

    std::filesystem::create_symlink(pty, dev);
    keys.send("Esc\nUp\nEnter\nEnter\n"); // no change; EXIT, YES
    EXPECT_EQ(wait_exit(station, 60), 1) << read_file(out);
    EXPECT_NE(read_file(screen).find(" Want to modify configuration ? "), std::string::npos);
    stop_process(sim);
    EXPECT_EQ(read_file(out), waiting) << "one line said it, and nothing else was said";
}

// What is wrong in the option itself is not waited for: it ends at once with code 2, naming it.
TEST(StationStart, AHandsetNameThatCanNeverBeADeviceEndsWithCodeTwo) {
    TempDir dir;
    write_file(dir.file("plain-file"), "not a tty\n");
    const struct {
        std::string handset, names;
    } cases[] = {
        {"no-such-tty", "no-such-tty"},              // a relative name: no device path
        {dir.file("plain-file"), "plain-file"},      // there, but no serial device
        {"/dev/null", "not a serial device"},        // a device, but no tty
        {dir.file("plain-file/ttyS0"), "plain-file"} // below a file: can never appear
    };
    for (const auto &c : cases) {
        ProcResult r = run_program(
            built_program("kvbstation"),
            {"--dir", dir.path, "--display", "headless", "--handset", c.handset, "--bus", "sim"},
            60);
        EXPECT_EQ(r.exit_code, 2) << c.handset << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("waiting for"), std::string::npos) << r.err;
    }
}

// Over ssh or as a service without --keys or the browser's keys, the station says where its
// keys can come from instead of waiting at its first question without a word; given a way to
// type, it says nothing.
TEST(StationStart, HeadlessWithoutADisplaySaysWhereKeysComeFrom) {
    NoDisplay none;
    TempDir dir;
    const std::string note = "kvbstation: no display: running headless; keys come only from a "
                             "key script (--keys) or the browser view (--http with "
                             "--http-control)\n";
    // No way to type: the note; the station waits at its question until SIGTERM ends it.
    const std::string screen = dir.file("screen.log"), out = dir.file("out");
    pid_t st = spawn_program(built_program("kvbstation"),
                             {"--dir", dir.path, "--demo", "--screen-log", screen}, out);
    ASSERT_TRUE(wait_for_text(screen, " Want to modify configuration ? ", 60)) << read_file(out);
    ASSERT_TRUE(wait_for_text(out, note, 60)) << read_file(out);
    ::kill(st, SIGTERM);
    EXPECT_EQ(wait_exit(st, 60), 1);
    EXPECT_EQ(count_of(read_file(out), note), 1u) << read_file(out);

    // A key script is a way to type: nothing said.
    write_file(dir.file("keys"), "Esc\nUp\nEnter\nEnter\n");
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--demo", "--keys", dir.file("keys")}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
}

// A window asked for where no display is would be drawn into SDL's memory-only driver and seen
// by nobody: the station refuses it as an unusable device.
TEST(StationStart, AWindowAskedForWithoutADisplayEndsWithCodeTwo) {
    NoDisplay none;
    TempDir dir;
    write_file(dir.file("keys"), "Esc\nUp\nEnter\nEnter\n");
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--demo", "--display", "sdl", "--sound", "none",
                                "--keys", dir.file("keys")},
                               60);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("kvbstation: cannot open the SDL display"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << "one line: " << r.err;
}
