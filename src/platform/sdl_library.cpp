/*
 * Binds the SDL2 functions to pointers at run time. The first sdl_library() call opens the shared
 * library, fills the table and keeps the outcome in one function-local static. Later calls answer
 * from that outcome, so a failed load is reported again with the same text and not retried.
 */
#include "platform/sdl_library.h"
#include <dlfcn.h>

namespace plat {

namespace {

constexpr const char *SONAME = "libSDL2-2.0.so.0";

struct Loaded {
    SdlLibrary lib;
    std::string error; // empty when every function was found
    bool tried = false;
};

Loaded &loaded() {
    static Loaded l;
    return l;
}

} // namespace

const SdlLibrary *sdl_library(std::string &error) {
    Loaded &l = loaded();
    if (!l.tried) {
        l.tried = true;
        // Never unloaded: SDL's own threads (audio) and atexit handlers may still run in it.
        void *h = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char *why = ::dlerror();
            l.error = std::string("cannot load ") + SONAME + ": " + (why ? why : "not found");
        } else {
// The first missing function ends the search: once error is set the remaining names are skipped,
// so the message names that one.
#define KVB_SDL_LOOKUP(name)                                                                       \
    if (l.error.empty()) {                                                                         \
        l.lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name));                       \
        if (!l.lib.name) l.error = std::string(SONAME) + " has no " #name;                         \
    }
            KVB_SDL_FUNCTIONS(KVB_SDL_LOOKUP)
#undef KVB_SDL_LOOKUP
            l.lib.SDL_GetWindowWMInfo = reinterpret_cast<decltype(l.lib.SDL_GetWindowWMInfo)>(
                ::dlsym(h, "SDL_GetWindowWMInfo"));
            // Kept out of the list because decltype(&::name) needs a prototype, which SDL.h does
            // not give for this function.
            if (l.error.empty() && !l.lib.SDL_GetWindowWMInfo)
                l.error = std::string(SONAME) + " has no SDL_GetWindowWMInfo";
        }
    }
    if (!l.error.empty()) {
        error = l.error;
        return nullptr;
    }
    return &l.lib;
}

bool sdl_library_loaded() {
    // RTLD_NOLOAD yields a handle only if the library is already resident, yet still adds a
    // reference, which dlclose gives back.
    void *h = ::dlopen(SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

} // namespace plat
