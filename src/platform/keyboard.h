// The keyboard: a BIOS-style type-ahead buffer fed by key sources (window events, key script,
// test queue). KBHIT / GETKEY / GETXCH are the runtime-library calls the station uses.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace plat {

// Where keys come from. pump() moves keys that are available now into the buffer; it never
// blocks. A source with a file descriptor lets the idle wait sleep on it.
struct KeySource {
    virtual ~KeySource() = default;
    // Called when the station looks for a key. `buffer_empty` tells whether the type-ahead
    // buffer holds nothing; a script source feeds its next key only then.
    virtual void pump(bool buffer_empty) = 0;
    virtual int fd() const { return -1; }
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

} // namespace plat

// Runtime-library keyboard calls.
int KBHIT();  // non-zero when a key is waiting; idles briefly (without spinning) when none is
int GETKEY(); // next key code, 0 when none is waiting (never blocks)
int GETXCH(); // waits for a key and returns its code
void FLUSH_TYPEAHEAD(); // discard keys typed ahead (BIOS buffer tail set to its head)
