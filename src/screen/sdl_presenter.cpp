// SDL2 window presenter: repaints only when the surface changed and turns key events into
// BIOS key codes. It is pumped during every wait, so the window never freezes.
#include "platform/events.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/presenter.h"
#include "screen/surface.h"
#include <SDL2/SDL.h>
#include <vector>

namespace scr {

namespace {

int bios_code(const SDL_KeyboardEvent &k) {
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    switch (k.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return plat::KEY_ENTER;
    case SDLK_ESCAPE: return plat::KEY_ESC;
    case SDLK_BACKSPACE: return plat::KEY_BACKSPACE;
    case SDLK_TAB: return plat::KEY_TAB;
    case SDLK_UP: return plat::KEY_UP;
    case SDLK_DOWN: return plat::KEY_DOWN;
    case SDLK_LEFT: return ctrl ? plat::KEY_CTRL_LEFT : plat::KEY_LEFT;
    case SDLK_RIGHT: return ctrl ? plat::KEY_CTRL_RIGHT : plat::KEY_RIGHT;
    case SDLK_PAGEUP: return plat::KEY_PGUP;
    case SDLK_PAGEDOWN: return plat::KEY_PGDN;
    case SDLK_HOME: return plat::KEY_HOME;
    case SDLK_END: return plat::KEY_END;
    case SDLK_INSERT: return plat::KEY_INS;
    case SDLK_DELETE: return plat::KEY_DEL;
    case SDLK_F1: return plat::KEY_F1;
    case SDLK_F2: return plat::KEY_F2;
    case SDLK_F3: return plat::KEY_F3;
    case SDLK_F4: return plat::KEY_F4;
    case SDLK_F5: return plat::KEY_F5;
    case SDLK_F6: return plat::KEY_F6;
    case SDLK_F7: return plat::KEY_F7;
    case SDLK_F8: return plat::KEY_F8;
    case SDLK_F9: return plat::KEY_F9;
    case SDLK_F10: return plat::KEY_F10;
    default: break;
    }
    if (ctrl && k.keysym.sym == SDLK_t) return plat::KEY_CTRL_T;
    if (ctrl && k.keysym.sym == SDLK_y) return plat::KEY_CTRL_Y;
    return 0; // printable keys arrive as text input
}

struct SdlPresenter final : Presenter {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    uint64_t shown = ~0ULL;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(SCREEN_W * SCREEN_H);

    ~SdlPresenter() override { close(); }

    bool open(int scale, std::string &error) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("cannot open the SDL display: ") + SDL_GetError();
            return false;
        }
        if (scale < 1) scale = 1;
        win = SDL_CreateWindow("KVB-Z730 board test station", SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, SCREEN_W * scale, SCREEN_H * scale, 0);
        if (!win) {
            error = std::string("cannot open the station window: ") + SDL_GetError();
            return false;
        }
        ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
        if (!ren) ren = SDL_CreateRenderer(win, -1, 0);
        if (!ren) {
            error = std::string("cannot draw in the station window: ") + SDL_GetError();
            return false;
        }
        SDL_RenderSetLogicalSize(ren, SCREEN_W, SCREEN_H);
        tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                SCREEN_W, SCREEN_H);
        if (!tex) {
            error = std::string("cannot draw in the station window: ") + SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        repaint();
        return true;
    }

    void repaint() {
        const Surface &s = surface();
        uint32_t lut[16];
        for (int i = 0; i < 16; ++i)
            lut[i] = 0xFF000000u | (PALETTE[i].r << 16) | (PALETTE[i].g << 8) | PALETTE[i].b;
        for (int y = 0; y < SCREEN_H; ++y)
            for (int x = 0; x < SCREEN_W; ++x) pixels[y * SCREEN_W + x] = lut[s.px[y][x] & 0x0F];
        SDL_UpdateTexture(tex, nullptr, pixels.data(), SCREEN_W * 4);
        SDL_RenderClear(ren);
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
        shown = s.version;
    }

    void pump() override {
        if (!win) return;
        SDL_Event e;
        bool expose = false;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: plat::end_program(1);
            case SDL_KEYDOWN:
                if (!accept_keys_) break;
                if (int code = bios_code(e.key)) plat::key_buffer().push(code);
                break;
            case SDL_TEXTINPUT:
                if (!accept_keys_) break;
                for (const char *p = e.text.text; *p; ++p)
                    if ((unsigned char)*p < 0x80) plat::key_buffer().push((unsigned char)*p);
                break;
            case SDL_WINDOWEVENT: expose = true; break;
            default: break;
            }
        }
        if (expose || surface().version != shown) repaint();
    }

    int64_t max_block_ms() const override { return plat::POLL_SLICE_MS; }

    void close() override {
        if (tex) SDL_DestroyTexture(tex);
        if (ren) SDL_DestroyRenderer(ren);
        if (win) SDL_DestroyWindow(win);
        tex = nullptr;
        ren = nullptr;
        if (win) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        win = nullptr;
    }
};

} // namespace

std::unique_ptr<Presenter> make_sdl_presenter(int scale, std::string &error) {
    auto p = std::make_unique<SdlPresenter>();
    if (!p->open(scale, error)) return nullptr;
    return p;
}

} // namespace scr
