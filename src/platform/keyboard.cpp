#include "platform/keyboard.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/keys.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

int key_from_token(const char *token) {
    for (const Token &t : TOKENS)
        if (std::strcmp(t.name, token) == 0) return t.code;
    if (std::strncmp(token, "char:", 5) == 0 && token[5] && !token[6])
        return (unsigned char)token[5];
    return 0;
}

// Key script: one token per line; keys enter the buffer one at a time, when the station has
// taken the previous one, so a script types exactly what it says whatever the timing.
// A FIFO is read as it arrives.
struct ScriptSource final : KeySource {
    int fd_ = -1;
    std::string path;
    std::string partial;
    std::deque<int> pending; // keys of text: tokens still to be typed
    int lineno = 0;
    bool eof = false;
    int64_t not_before = 0;

    ~ScriptSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const override { return fd_; }
    bool exhausted() const override { return eof && pending.empty() && partial.empty(); }

    void read_more() {
        if (eof || fd_ < 0) return;
        char buf[512];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                partial.append(buf, (size_t)n);
                if ((size_t)n < sizeof buf) break;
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
        if (eof && !partial.empty() && partial.back() != '\n') partial.push_back('\n');
    }

    // Parses the next complete line into keys; false when no complete line is there.
    bool next_line() {
        size_t nl = partial.find('\n');
        if (nl == std::string::npos) return false;
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        ++lineno;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') return true;
        line = line.substr(start);
        if (line.rfind("text:", 0) == 0) {
            for (size_t i = 5; i < line.size(); ++i) pending.push_back((unsigned char)line[i]);
        } else if (line.rfind("sleep:", 0) == 0) {
            not_before = clock().now_ms() + std::atol(line.c_str() + 6);
        } else if (int code = key_from_token(line.c_str())) {
            pending.push_back(code);
        } else {
            std::fprintf(stderr, "%s:%d: unknown key token '%s' skipped\n", path.c_str(), lineno,
                         line.c_str());
        }
        return true;
    }

    void pump(bool buffer_empty) override {
        if (!buffer_empty) return;
        if (clock().now_ms() < not_before) return;
        while (pending.empty()) {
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
    pump_keys();
    if (!key_buffer().empty()) return 1;
    check_script_end();
    wait_events(POLL_SLICE_MS, WAIT_KEY | WAIT_SERIAL);
    pump_keys();
    return key_buffer().empty() ? 0 : 1;
}

int GETKEY() {
    pump_keys();
    return key_buffer().pop();
}

int GETXCH() {
    while (!KBHIT()) {
    }
    return GETKEY();
}

void FLUSH_TYPEAHEAD() {
    key_buffer().flush();
}
