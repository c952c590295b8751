// Bytes as a key script (--keys), read as a file and as a FIFO that the bytes arrive on in
// pieces. The keys are taken one at a time, as the station takes them; while the script holds
// its next key back (sleep:MS) the virtual clock moves on.
//
// Input: one byte of choices (bit 0: FIFO instead of file; bits 1-7: the size of each piece
// written to the FIFO, 1 to 128 bytes), then the script. Lines may be long and numbers out of
// any range.
#include "fuzz_station.h"
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

static fuzzst::Station *station;
constexpr const char *SCRIPT_FILE = "keys.txt";
constexpr const char *SCRIPT_FIFO = "keys.fifo";
constexpr int64_t STEP_MS = 1000; // the clock's move while no key comes

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    fuzzst::enter_work_dir("keyscript", {SCRIPT_FILE, SCRIPT_FIFO});
    if (mkfifo(SCRIPT_FIFO, 0600) != 0) std::abort();
    return 0;
}

// Takes keys until the script has ended, or has held its keys back for a bounded while.
static void take_keys(plat::KeySource &script, size_t size, int writer, const uint8_t *bytes,
                      size_t piece) {
    size_t written = 0;
    for (size_t idle = 0; idle < 2 * size + 64;) {
        if (writer >= 0 && written < size) {
            const size_t n = std::min(piece, size - written);
            if (::write(writer, bytes + written, n) != (ssize_t)n) std::abort();
            written += n;
            if (written == size) {
                ::close(writer);
                writer = -1;
            }
        }
        script.pump(true);
        if (!plat::key_buffer().empty()) {
            plat::key_buffer().pop();
            continue;
        }
        if (script.exhausted()) break;
        station->clock.advance(STEP_MS);
        ++idle;
    }
    if (writer >= 0) ::close(writer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    ++bytes;
    --size;
    const bool fifo = choices & 1;
    int writer = -1;
    if (fifo) {
        // Read and write: the script's open does not wait for a writer, and the bytes stay in
        // the FIFO until the script has read them.
        writer = ::open(SCRIPT_FIFO, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::abort();
    } else {
        fuzzst::write_file(SCRIPT_FILE, bytes, size);
    }
    std::string error;
    std::unique_ptr<plat::KeySource> script =
        plat::open_key_script(fifo ? SCRIPT_FIFO : SCRIPT_FILE, error);
    if (!script) std::abort();
    take_keys(*script, size, writer, bytes, (size_t)(choices >> 1) + 1);
    station->reset();
    return 0;
}
