// Speaker backend: the PC speaker through the Linux input layer (pcspkr driver): a tone is an
// EV_SND / SND_TONE event with the frequency, silence the same event with 0.
#include "platform/speaker_backends.h"
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr const char *PCSPKR_DEVICE = "/dev/input/by-path/platform-pcspkr-event-spkr";

struct PcSpeaker final : Speaker {
    int fd = -1;
    ~PcSpeaker() override {
        tone(0);
        ::close(fd);
    }
    void sound(int hz) override { tone(hz > 0 ? hz : 0); }
    void nosound() override { tone(0); }
    // A lost device only silences the station; the tune keeps its time all the same.
    void tone(int hz) {
        input_event ev{};
        ev.type = EV_SND;
        ev.code = SND_TONE;
        ev.value = hz;
        ssize_t n = ::write(fd, &ev, sizeof ev);
        (void)n;
    }
};

bool can_play_tones(int fd) {
    unsigned long bits = 0;
    if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), &bits) < 0) return false;
    return bits & (1UL << SND_TONE);
}

// An input device other than the usual link that plays tones, or "".
std::string find_tone_device() {
    DIR *d = ::opendir("/dev/input");
    if (!d) return "";
    std::string found;
    while (dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "event", 5) != 0) continue;
        std::string path = std::string("/dev/input/") + e->d_name;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        bool tones = can_play_tones(fd);
        ::close(fd);
        if (tones) {
            found = path;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

std::unique_ptr<Speaker> open_pcspkr_speaker(const std::string &path, std::string &error) {
    std::string dev = path;
    if (dev.empty()) dev = ::access(PCSPKR_DEVICE, F_OK) == 0 ? PCSPKR_DEVICE : find_tone_device();
    if (dev.empty()) {
        error = std::string("no PC speaker input device: ") + PCSPKR_DEVICE +
                " is missing and no /dev/input/event* device plays tones (load the pcspkr module)";
        return nullptr;
    }
    int fd = ::open(dev.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open the PC speaker '" + dev + "': " + std::strerror(errno);
        return nullptr;
    }
    auto s = std::make_unique<PcSpeaker>();
    s->fd = fd;
    return s;
}

} // namespace plat
