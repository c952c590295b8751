// SDL2, loaded at run time: only a station that opens its window or its SDL speaker pays for
// SDL and the window-system and audio libraries it brings. The SDL headers give the types and
// the prototypes; every call goes through the table below.
#pragma once
#include <SDL2/SDL.h>
#include <string>

struct SDL_SysWMinfo; // SDL_syswm.h, which brings the window systems' headers along

namespace plat {

// The SDL functions the windows (the station's, the sockets' panel) and the speaker use, one
// pointer each.
#define KVB_SDL_FUNCTIONS(X)                                                                       \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_QuitSubSystem)                                                                           \
    X(SDL_WasInit)                                                                                 \
    X(SDL_GetError)                                                                                \
    X(SDL_SetHint)                                                                                 \
    X(SDL_GetCurrentVideoDriver)                                                                   \
    X(SDL_CreateWindow)                                                                            \
    X(SDL_DestroyWindow)                                                                           \
    X(SDL_GetWindowSurface)                                                                        \
    X(SDL_UpdateWindowSurface)                                                                     \
    X(SDL_UpdateWindowSurfaceRects)                                                                \
    X(SDL_CreateRGBSurfaceWithFormat)                                                              \
    X(SDL_FreeSurface)                                                                             \
    X(SDL_LockSurface)                                                                             \
    X(SDL_UnlockSurface)                                                                           \
    X(SDL_UpperBlit)                                                                               \
    X(SDL_UpperBlitScaled)                                                                         \
    X(SDL_MapRGB)                                                                                  \
    X(SDL_PollEvent)                                                                               \
    X(SDL_PumpEvents)                                                                              \
    X(SDL_HasEvents)                                                                               \
    X(SDL_StartTextInput)                                                                          \
    X(SDL_GetVersion)                                                                              \
    X(SDL_GetDesktopDisplayMode)                                                                   \
    X(SDL_OpenAudioDevice)                                                                         \
    X(SDL_CloseAudioDevice)                                                                        \
    X(SDL_PauseAudioDevice)

struct SdlLibrary {
#define KVB_SDL_POINTER(name) decltype(&::name) name = nullptr;
    KVB_SDL_FUNCTIONS(KVB_SDL_POINTER)
#undef KVB_SDL_POINTER
    SDL_bool(SDLCALL *SDL_GetWindowWMInfo)(SDL_Window *window, SDL_SysWMinfo *info) = nullptr;
};

// Loads SDL2 the first time it is asked for; null with error set when it cannot be loaded.
const SdlLibrary *sdl_library(std::string &error);
// Whether SDL2 has been loaded into this process (by the station or by whoever linked it).
bool sdl_library_loaded();

} // namespace plat
