/*
 * Swaps the station's clock, keyboard, serial port and program end for test doubles before each
 * test and takes them out afterwards. Keys wait in a script until the station's buffer runs empty,
 * and each text drawn comes back through sink into a list. The lookups compare against that list,
 * while px reads the surface itself.
 */
#include "support/station_fixture.h"
#include "platform/serial.h"
#include "platform/speaker.h"
#include "procedures/calfiles.h"
#include "screen/screen.h"
#include "screen/surface.h"
#include "ui/dialogs.h"
#include "ui/menus.h"
#include "ui/msgtext.h"
#include <cstring>

void TestKeys::pump(bool buffer_empty) {
    // Feeding one key at a time leaves unread keys in the script, where tests can count them.
    if (buffer_empty && !keys.empty()) {
        plat::key_buffer().push(keys.front());
        keys.pop_front();
    }
}

void StationTest::SetUp() {
    plat::install_clock(&clock_);
    plat::key_buffer().flush();
    plat::install_key_source(&keys_);
    plat::install_serial(&serial_);
    plat::install_event_pump(nullptr);
    plat::install_speaker(nullptr);
    // The exception unwinds out of the code under test up to expect_end, so the test process lives
    // on.
    plat::install_end_handler([](int code) { throw StationEnded{code}; });
    scr::reset_screen();
    scr::set_text_sink(&StationTest::sink, this);
    std::memset(MSG_BUFF, 0, sizeof MSG_BUFF);
    AUTOBDFLAG = 0;
    chosen_item = -1;
    install_calfile_hooks(); // as the station has them
}

void StationTest::TearDown() {
    // The sink holds a pointer to this fixture, which is destroyed after the test.
    scr::set_text_sink(nullptr, nullptr);
    plat::install_end_handler(nullptr);
    plat::install_key_source(nullptr);
    plat::install_serial(nullptr);
    plat::install_clock(nullptr);
    plat::key_buffer().flush();
}

void StationTest::type(std::initializer_list<int> codes) {
    for (int c : codes) keys_.keys.push_back(c);
}

void StationTest::type_text(const std::string &s) {
    // Through unsigned char, bytes above 127 become positive key codes.
    for (unsigned char c : s) keys_.keys.push_back(c);
}

bool StationTest::drawn(const std::string &text) const {
    return find_text(text) != nullptr;
}

const DrawnText *StationTest::find_text(const std::string &text) const {
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it)
        if (it->text == text) return &*it;
    return nullptr;
}

uint8_t StationTest::px(int x, int y) const {
    return scr::surface().at(x, y);
}

void StationTest::sink(void *ctx, int x, int y, int fg, int bg, const char *text) {
    static_cast<StationTest *>(ctx)->texts_.push_back({x, y, fg, bg, text});
}

static std::string without_trailing_blanks(const std::string &s) {
    // A text of nothing but blanks and newlines has no last position and becomes empty.
    size_t end = s.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

bool StationTest::shown(const std::string &line) const {
    const std::string want = without_trailing_blanks(line);
    for (const DrawnText &t : texts_)
        if (without_trailing_blanks(t.text) == want) return true;
    return false;
}
