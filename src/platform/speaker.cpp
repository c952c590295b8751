/*
 * Routes the global sound() and nosound() to the installed speaker, or to a silent one without it.
 */
#include "platform/speaker.h"

namespace plat {

static NullSpeaker g_none;
static Speaker *g_speaker = nullptr;

Speaker &speaker() {
    return g_speaker ? *g_speaker : g_none;
}
void install_speaker(Speaker *s) {
    g_speaker = s;
}

} // namespace plat

void sound(int hz) {
    plat::speaker().sound(hz);
}
void nosound() {
    plat::speaker().nosound();
}
