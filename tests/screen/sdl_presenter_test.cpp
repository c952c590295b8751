// The window presenter on SDL's dummy video driver: window key events become BIOS key codes,
// typed text becomes character codes, and closing the window ends the station with code 1.
#include "platform/keys.h"
#include "screen/presenter.h"
#include "support/station_fixture.h"
#include <SDL2/SDL.h>
#include <cstdlib>
#include <cstring>

using namespace plat;

class SdlPresenterTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string err;
        presenter_ = scr::open_presenter("sdl", 1, err);
        ASSERT_TRUE(presenter_) << err;
    }
    void TearDown() override {
        if (presenter_) presenter_->close();
        StationTest::TearDown();
    }
    static void push_key(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    std::unique_ptr<scr::Presenter> presenter_;
};

TEST_F(SdlPresenterTest, KeyEventsBecomeBiosKeyCodes) {
    const struct {
        SDL_Keycode sym;
        Uint16 mod;
        int code;
    } cases[] = {
        {SDLK_RETURN, KMOD_NONE, KEY_ENTER}, {SDLK_ESCAPE, KMOD_NONE, KEY_ESC},
        {SDLK_UP, KMOD_NONE, KEY_UP},        {SDLK_PAGEDOWN, KMOD_NONE, KEY_PGDN},
        {SDLK_F10, KMOD_NONE, KEY_F10},      {SDLK_LEFT, KMOD_LCTRL, KEY_CTRL_LEFT},
        {SDLK_y, KMOD_LCTRL, KEY_CTRL_Y},    {SDLK_INSERT, KMOD_NONE, KEY_INS},
    };
    for (const auto &c : cases) {
        push_key(c.sym, c.mod);
        presenter_->pump();
        EXPECT_EQ(key_buffer().pop(), c.code) << c.sym;
    }
    push_key(SDLK_a); // a letter arrives as text input, not as a key code of its own
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    std::strcpy(t.text.text, "a7");
    SDL_PushEvent(&t);
    presenter_->pump();
    EXPECT_EQ(key_buffer().pop(), 'a');
    EXPECT_EQ(key_buffer().pop(), '7');
    EXPECT_TRUE(key_buffer().empty());
}

TEST_F(SdlPresenterTest, WithAKeyScriptWindowKeysAreIgnored) {
    presenter_->accept_keys(false);
    push_key(SDLK_RETURN);
    presenter_->pump();
    EXPECT_TRUE(key_buffer().empty());
}

TEST_F(SdlPresenterTest, ClosingTheWindowEndsTheStationWithCodeOne) {
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    EXPECT_EQ(expect_end([&] { presenter_->pump(); }), 1);
}
