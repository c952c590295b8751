#include "platform/keyboard.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/trace.h"
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

void KeyBuffer::push(int code) {
    if (code == 0 || keys_.size() >= CAPACITY) return;
    keys_.push_back(code);
}

int KeyBuffer::pop() {
    if (keys_.empty()) return 0;
    int k = keys_.front();
    keys_.pop_front();
    // A run's exchange keeps the keys the station took, as key script tokens, so that the run
    // can be played again with the operator's part.
    if (capturing()) {
        const std::string token = token_of_key(k);
        if (!token.empty()) capture_text("key", "rx", token);
    }
    return k;
}

KeyBuffer &key_buffer() {
    static KeyBuffer kb;
    return kb;
}

static KeySource *g_source = nullptr;
static int64_t g_exhausted_since = -1;

void install_key_source(KeySource *src) {
    g_source = src;
    g_exhausted_since = -1;
}
KeySource *key_source() {
    return g_source;
}

static void pump_keys() {
    if (EventPump *p = event_pump()) p->pump();
    run_ready_sources();
    if (g_source) g_source->pump(key_buffer().empty());
}

// Once the key script has ended nothing will ever type again: after a grace period the station
// ends itself the next time it looks for a key, as if the operator had closed the window.
static void check_script_end() {
    if (!g_source || !g_source->exhausted() || !key_buffer().empty()) return;
    int64_t now = clock().now_ms();
    if (g_exhausted_since < 0) g_exhausted_since = now;
    if (now - g_exhausted_since >= SCRIPT_END_GRACE_MS) end_program(1);
}

void look_for_keys() {
    if (g_source) g_source->pump(key_buffer().empty());
    if (key_buffer().empty()) check_script_end();
}

int key_sources_fd() {
    return g_source && key_buffer().empty() ? g_source->fd() : -1;
}

int64_t key_sources_due_ms() {
    if (!g_source) return -1;
    if (g_source->exhausted())
        return g_exhausted_since < 0 ? clock().now_ms() : g_exhausted_since + SCRIPT_END_GRACE_MS;
    return g_source->due_ms();
}

struct Token {
    const char *name;
    int code;
};
static const Token TOKENS[] = {
    {"Enter", KEY_ENTER},
    {"Esc", KEY_ESC},
    {"Backspace", KEY_BACKSPACE},
    {"Tab", KEY_TAB},
    {"Up", KEY_UP},
    {"Down", KEY_DOWN},
    {"Left", KEY_LEFT},
    {"Right", KEY_RIGHT},
    {"PgUp", KEY_PGUP},
    {"PgDn", KEY_PGDN},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"Ins", KEY_INS},
    {"Del", KEY_DEL},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"Ctrl-T", KEY_CTRL_T},
    {"Ctrl-Y", KEY_CTRL_Y},
    {"Ctrl-Left", KEY_CTRL_LEFT},
    {"Ctrl-Right", KEY_CTRL_RIGHT},
};

std::string token_of_key(int code) {
    for (const Token &t : TOKENS)
        if (t.code == code) return t.name;
    if (code > 0x20 && code < 0x7F) return std::string("char:") + (char)code;
    if (code == 0x20) return "char: ";
    return "";
}

int key_from_token(const char *token) {
    for (const Token &t : TOKENS)
        if (std::strcmp(t.name, token) == 0) return t.code;
    if (std::strncmp(token, "char:", 5) == 0 && token[5] && !token[6])
        return (unsigned char)token[5];
    return 0;
}

namespace {

// The longest pause a script may ask for (about 24 days); a larger number is no token.
constexpr int64_t MAX_SLEEP_MS = INT32_MAX;
// Bounds of one look for a key, so that a long script (or one long line) never holds the
// station away from its window and its signals: script bytes read, lines parsed, line length.
constexpr size_t READ_PER_CALL = 64 * 1024;
constexpr int LINES_PER_CALL = 4096;
constexpr size_t MAX_LINE = 4096;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "sleep:MS": decimal digits only, at most MAX_SLEEP_MS.
bool sleep_ms_of(std::string_view digits, int64_t &ms) {
    if (digits.empty()) return false;
    const char *end = digits.data() + digits.size();
    const auto r = std::from_chars(digits.data(), end, ms);
    return r.ec == std::errc() && r.ptr == end && ms >= 0 && ms <= MAX_SLEEP_MS;
}

} // namespace

// Key script: one token per line; keys enter the buffer one at a time, when the station has
// taken the previous one, so a script types exactly what it says whatever the timing.
// A FIFO is read as it arrives. The text after "char:" and "text:" is taken as written, up to
// the line's end (a CR before it, from a CR LF file, is dropped). The script is parsed as it is
// read, each byte once, and a bounded amount at each look for a key.
struct ScriptSource final : KeySource {
    int fd_ = -1;
    std::string path;
    std::string buf; // bytes read and not yet parsed from `pos` on
    size_t pos = 0;
    bool skipping = false;   // inside a line too long to be a token, until its line feed
    std::deque<int> pending; // keys of text: tokens still to be typed
    int lineno = 0;
    bool eof = false;
    int64_t not_before = 0;

    ~ScriptSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Input is read only when nothing is left to type or parse and no pause runs: a FIFO (or
    // a file) with bytes waiting must not wake a wait that would not read them.
    int fd() const override { return eof || due_ms() >= 0 ? -1 : fd_; }
    int64_t due_ms() const override {
        if (!pending.empty() || buf.find('\n', pos) != std::string::npos) return not_before;
        return clock().now_ms() < not_before ? not_before : -1;
    }
    bool exhausted() const override { return eof && pending.empty() && pos >= buf.size(); }

    void read_more() {
        if (eof || fd_ < 0) return;
        buf.erase(0, pos); // only an unfinished line is left before the new bytes
        pos = 0;
        char chunk[4096];
        for (size_t got = 0; got < READ_PER_CALL;) {
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buf.append(chunk, (size_t)n);
                got += (size_t)n;
                if ((size_t)n < sizeof chunk) break;
                continue;
            }
            if (n == 0)
                eof = true;
            else if (errno == EINTR)
                continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                eof = true;
            break;
        }
        if (eof && pos < buf.size() && buf.back() != '\n') buf.push_back('\n');
    }

    void unknown(std::string_view token) {
        std::fprintf(stderr, "%s:%d: unknown key token '%.*s' skipped\n", path.c_str(), lineno,
                     (int)token.size(), token.data());
    }

    // Parses the next complete line into keys; false when no complete line is there.
    bool next_line() {
        const size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) {
            if (!skipping && buf.size() - pos > MAX_LINE) {
                ++lineno;
                unknown(std::string_view(buf).substr(pos, 32));
                skipping = true;
            }
            if (skipping) pos = buf.size();
            return false;
        }
        std::string_view line(buf.data() + pos, nl - pos);
        pos = nl + 1;
        if (skipping) { // the end of a line already reported
            skipping = false;
            return true;
        }
        ++lineno;
        if (line.size() > MAX_LINE) {
            unknown(line.substr(0, 32));
            return true;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#') return true;
        line.remove_prefix(start);
        int64_t ms = 0;
        if (starts_with(line, "text:")) {
            for (char c : line.substr(5)) pending.push_back((unsigned char)c);
        } else if (starts_with(line, "char:")) {
            if (line.size() == 6)
                pending.push_back((unsigned char)line[5]);
            else
                unknown(line);
        } else if (starts_with(line, "sleep:")) {
            if (sleep_ms_of(line.substr(6), ms))
                not_before = clock().now_ms() + ms;
            else
                unknown(line);
        } else {
            const size_t end = line.find_last_not_of(" \t");
            const std::string name(line.substr(0, end + 1));
            if (int code = key_from_token(name.c_str()))
                pending.push_back(code);
            else
                unknown(line);
        }
        return true;
    }

    void pump(bool buffer_empty) override {
        if (!buffer_empty) return;
        if (clock().now_ms() < not_before) return;
        for (int lines = 0; pending.empty(); ++lines) {
            if (lines == LINES_PER_CALL) return; // the rest at the next look
            if (!next_line()) {
                read_more();
                if (!next_line()) return;
            }
            if (clock().now_ms() < not_before) return;
        }
        key_buffer().push(pending.front());
        pending.pop_front();
    }
};

std::unique_ptr<KeySource> open_key_script(const std::string &path, std::string &error) {
    // A FIFO blocks here until the test opens its writing end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open key script '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        error = "key script '" + path + "' is not a file or a FIFO";
        return nullptr;
    }
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    auto src = std::make_unique<ScriptSource>();
    src->fd_ = fd;
    src->path = path;
    return src;
}

} // namespace plat

using namespace plat;

int KBHIT() {
    // A poll right after its caller paused answers at once, as the BIOS check does, so a loop
    // that paces itself keeps its pace; only polls back to back idle, so none can spin.
    static uint64_t delays_seen = ~uint64_t{0};
    const uint64_t delays = delay_count();
    const int64_t idle = delays == delays_seen ? KBHIT_IDLE_MS : 0;
    delays_seen = delays;
    return wait_events(idle, WAIT_KEY) == WAIT_KEY ? 1 : 0;
}

int GETKEY() {
    pump_keys();
    return key_buffer().pop();
}

namespace {
bool g_waiting_for_key = false;
} // namespace

bool plat::waiting_for_key() {
    return g_waiting_for_key;
}

int GETXCH() {
    // The wait's pumps (the browser view among them) see the station waiting for its key; the
    // flag is down again before the key is handed on, however the wait ends.
    struct Waiting {
        Waiting() { g_waiting_for_key = true; }
        ~Waiting() { g_waiting_for_key = false; }
    } waiting;
    wait_events(NO_TIME_LIMIT, WAIT_KEY);
    return key_buffer().pop();
}

void flush_typeahead() {
    key_buffer().flush();
}
