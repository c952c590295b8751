// The keyboard: a BIOS-style type-ahead buffer fed by key sources (window events, key script,
// test queue). KBHIT / GETKEY / GETXCH are the runtime-library calls the station uses.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace plat {

// Where keys come from. pump() moves keys that are available now into the buffer; it never
// blocks. A source with a file descriptor lets the wait for a key sleep on it.
struct KeySource {
    virtual ~KeySource() = default;
    // Called when the station looks for a key. `buffer_empty` tells whether the type-ahead
    // buffer holds nothing; a script source feeds its next key only then.
    virtual void pump(bool buffer_empty) = 0;
    // The descriptor whose input pump() would take now (-1: none, or none wanted yet).
    virtual int fd() const { return -1; }
    // The station clock's time at which pump() can give a key without new input (a pause of
    // the script ending, lines read and not parsed yet; now or earlier: at once), -1 when only
    // input on fd() can.
    virtual int64_t due_ms() const { return -1; }
    // True once the source can never give another key (end of a key script).
    virtual bool exhausted() const { return false; }
};

// The type-ahead buffer (the BIOS holds 15 keys; a full buffer drops the new key).
struct KeyBuffer {
    static constexpr size_t CAPACITY = 15;
    void push(int code);
    bool empty() const { return keys_.empty(); }
    int pop();                      // 0 when empty
    void flush() { keys_.clear(); } // tail = head: discard keys typed ahead
    size_t size() const { return keys_.size(); }

  private:
    std::deque<int> keys_;
};

KeyBuffer &key_buffer();
void install_key_source(KeySource *src); // not owned; nullptr: none
KeySource *key_source();

// Key script source (file or FIFO), format of the README.
std::unique_ptr<KeySource> open_key_script(const std::string &path, std::string &error);

// How long the station may look for keys after the key script has ended before it ends
// itself (exit code 1), as if the operator had closed the window.
constexpr int64_t SCRIPT_END_GRACE_MS = 2000;

// For the wait for a key (platform/events): looks at the key sources (and ends the station once
// an ended script's grace period is over); the descriptor to sleep on; the clock time at which
// they must be looked at again without input (-1: none).
void look_for_keys();
int key_sources_fd();
int64_t key_sources_due_ms();

// How long KBHIT idles when no key is waiting, for a loop that polls something that has no
// descriptor to wait on; a key ends the idle at once. Loops that wait only for a key use
// GETXCH, which sleeps until one comes.
constexpr int64_t KBHIT_IDLE_MS = 20;

// True while the station sleeps in GETXCH: it can go on only with a key (a prompt, a menu, a
// message box). KBHIT's polls between steps of work are not such a wait.
bool waiting_for_key();

} // namespace plat

// Runtime-library keyboard calls.
// KBHIT: with no key waiting, idles at most KBHIT_IDLE_MS unless the caller paused (delay_ms)
// since its last poll.
int KBHIT();            // non-zero when a key is waiting
int GETKEY();           // next key code, 0 when none is waiting (never blocks)
int GETXCH();           // sleeps until a key comes and returns its code
void flush_typeahead(); // discard keys typed ahead (BIOS buffer tail set to its head)
