// The window presenter on SDL's dummy video driver: window key events become BIOS key codes,
// typed text becomes character codes, closing the window ends the station with code 1, and the
// window shows what changed on the surface, once per change.
#include "platform/keys.h"
#include "screen/presenter.h"
#include "screen/screen.h"
#include "screen/surface.h"
#include "support/station_fixture.h"
#include <SDL2/SDL.h>
#include <cstdlib>
#include <cstring>

using namespace plat;

// Keys travel from SDL's event queue through pump() into key_buffer(), and drawing travels from
// the surface through pump() into the window's framebuffer. Nothing moves in either direction
// until a test calls pump(), apart from the first picture, which opening the window paints.
class SdlPresenterTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        // This has to be set before the first open(), because SDL picks its video driver when the
        // video part starts.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        open(1);
    }
    void open(int scale) {
        // The old presenter must be closed by hand: the assignment below builds the new one before
        // it destroys the old one, and frame() would then find the older window.
        if (presenter_) presenter_->close();
        std::string err;
        presenter_ = scr::open_presenter("sdl", scale, err);
        ASSERT_TRUE(presenter_) << err;
    }
    // The framebuffer of the station's window.
    static SDL_Surface *frame() {
        // SDL numbers windows from 1 and gives a reopened window a new id, so the id is searched
        // for instead of assumed. The first hit is the right one because open() leaves a single
        // window.
        for (Uint32 id = 1; id < 64; ++id)
            if (SDL_Window *w = SDL_GetWindowFromID(id)) return SDL_GetWindowSurface(w);
        return nullptr;
    }
    static Uint32 pixel(SDL_Surface *f, int x, int y) {
        // pitch is the length of a row in bytes, padding included; divided by 4 it counts Uint32
        // pixels. This holds for formats of 4 bytes per pixel only.
        return static_cast<Uint32 *>(f->pixels)[y * (f->pitch / 4) + x];
    }
    static Uint32 colour(SDL_Surface *f, int n) {
        // Mapping through the window's own format keeps the comparisons independent of its channel
        // order.
        return SDL_MapRGB(f->format, scr::PALETTE[n].r, scr::PALETTE[n].g, scr::PALETTE[n].b);
    }
    void TearDown() override {
        if (presenter_) presenter_->close();
        StationTest::TearDown();
    }
    // A pushed key event brings no text input with it, as a real key press would. Tests that need
    // the text push an SDL_TEXTINPUT event themselves.
    static void push_key(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    std::unique_ptr<scr::Presenter> presenter_;
};

TEST_F(SdlPresenterTest, KeypadKeysAreGreyKeysWithNumLockOffAndDigitsWithItOn) {
    const struct {
        SDL_Keycode sym;
        int code;         // NumLock off
        const char *text; // NumLock on: the text input that comes with the key
    } cases[] = {
        {SDLK_KP_8, KEY_UP, "8"},       {SDLK_KP_2, KEY_DOWN, "2"}, {SDLK_KP_4, KEY_LEFT, "4"},
        {SDLK_KP_6, KEY_RIGHT, "6"},    {SDLK_KP_9, KEY_PGUP, "9"}, {SDLK_KP_3, KEY_PGDN, "3"},
        {SDLK_KP_7, KEY_HOME, "7"},     {SDLK_KP_1, KEY_END, "1"},  {SDLK_KP_0, KEY_INS, "0"},
        {SDLK_KP_PERIOD, KEY_DEL, "."},
    };
    for (const auto &c : cases) {
        push_key(c.sym);
        // One pop followed by an empty buffer proves that the key gave exactly one code.
        presenter_->pump();
        EXPECT_EQ(key_buffer().pop(), c.code) << c.text;
        EXPECT_TRUE(key_buffer().empty()) << c.text;

        // With NumLock on, a real keypad press gives both events. The presenter has to drop the
        // key event and take the text, or the digit would arrive beside a grey key.
        push_key(c.sym, KMOD_NUM);
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        std::strcpy(t.text.text, c.text);
        SDL_PushEvent(&t);
        presenter_->pump();
        EXPECT_EQ(key_buffer().pop(), (unsigned char)c.text[0]) << c.text;
        EXPECT_TRUE(key_buffer().empty()) << c.text << ": the digit once, no key code beside";
    }
    push_key(SDLK_KP_4, KMOD_LCTRL);
    presenter_->pump();
    EXPECT_EQ(key_buffer().pop(), KEY_CTRL_LEFT);
    push_key(SDLK_KP_ENTER, KMOD_NUM); // Enter whatever NumLock says
    presenter_->pump();
    EXPECT_EQ(key_buffer().pop(), KEY_ENTER);
}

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
    // One text event can carry several characters; they must come out as separate codes in their
    // order.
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

TEST_F(SdlPresenterTest, PresentsOncePerChangeAndNeverWhenNothingChanged) {
    // This takes up whatever opening the window and resetting the station left to show, so that
    // the count starts from a settled state.
    presenter_->pump();
    const uint64_t start = presenter_->presents();
    for (int i = 0; i < 5; ++i) presenter_->pump();
    EXPECT_EQ(presenter_->presents(), start) << "nothing changed";
    HSOLIDBARPXY(10, 10, 20, 20, 4);
    HPRINTFPXY(100, 100, "menu row");
    presenter_->pump();
    // The bar and the text share one present in the pump before; this second pump finds nothing
    // new and must not add another.
    presenter_->pump();
    EXPECT_EQ(presenter_->presents(), start + 1);
}

// Only the changed boxes are converted into the framebuffer: pixels outside them keep what the
// framebuffer held, whatever it was.
TEST_F(SdlPresenterTest, RepaintsOnlyTheChangedBoxesAtEveryScale) {
    for (int scale : {1, 2}) {
        open(scale);
        // Pending changes have to be shown before the framebuffer is filled with the marker
        // colour, or this paint would cover it later.
        presenter_->pump();
        SDL_Surface *f = frame();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->format->BytesPerPixel, 4);
        ASSERT_GE(f->w, scr::SCREEN_W * scale);
        const Uint32 poison = SDL_MapRGB(f->format, 1, 2, 3);
        SDL_FillRect(f, nullptr, poison);
        // Both corners belong to the bar, so the probes take its last pixels inside, such as
        // 139,59, and the first ones outside, such as 140,55.
        HSOLIDBARPXY(100, 50, 139, 59, 11); // 40 x 10
        presenter_->pump();
        const struct {
            int x, y;
            bool painted;
        } probes[] = {{100, 50, true},  {139, 59, true},  {120, 55, true},
                      {99, 50, false},  {140, 55, false}, {100, 49, false},
                      {100, 60, false}, {0, 0, false},    {639, 479, false}};
        // Each screen pixel is a block of scale by scale window pixels: at scale 2, 139,59 covers
        // columns 278 to 279 and rows 118 to 119.
        for (const auto &p : probes)
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    EXPECT_EQ(pixel(f, p.x * scale + dx, p.y * scale + dy),
                              p.painted ? colour(f, 11) : poison)
                        << "scale " << scale << " at " << p.x << "," << p.y;
    }
}

TEST_F(SdlPresenterTest, TheFirstPresentShowsTheWholeSurfaceInThePaletteColours) {
    HSOLIDBARPXY(0, 0, 639, 479, 8);
    HSOLIDBARPXY(600, 400, 639, 479, 12);
    // The bars are drawn before this window exists and no pump() follows, so opening alone must
    // paint the whole surface, not only later changes.
    open(1);
    SDL_Surface *f = frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pixel(f, 0, 0), colour(f, 8));
    EXPECT_EQ(pixel(f, 599, 479), colour(f, 8));
    EXPECT_EQ(pixel(f, 600, 400), colour(f, 12));
    EXPECT_EQ(pixel(f, 639, 479), colour(f, 12));
}
