// The two tunes of the station on the PC speaker. A tune always takes its full time, whatever
// speaker is behind sound, so the sequences that sound it keep their pace.
#include "platform/clock.h"
#include "platform/speaker.h"
#include "ui/dialogs.h"

namespace {

struct Note {
    int hz; // 0: silence
    int ms;
};

template <int N> void play(const Note (&tune)[N]) {
    for (const Note &n : tune) {
        if (n.hz)
            sound(n.hz);
        else
            nosound();
        plat::delay_ms(n.ms);
    }
    nosound();
}

const Note END_TUNE[] = {{580, 500}, {0, 200}, {580, 500}, {0, 50}, {760, 500}};
const Note ERR_TUNE[] = {{1600, 100}, {1000, 100}, {1600, 100},
                         {1000, 100}, {1600, 100}, {1000, 100}};

} // namespace

void END_SOUND() {
    play(END_TUNE);
}
void ERR_SOUND() {
    play(ERR_TUNE);
}
