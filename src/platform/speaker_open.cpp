// Chooses the speaker backend named on the command line.
#include "platform/speaker_backends.h"

namespace plat {

namespace {
// Fits open_sdl_speaker() to the signature the table needs; this kind takes no argument, so the
// string is ignored.
std::unique_ptr<Speaker> open_sdl(const std::string &, std::string &error) {
    return open_sdl_speaker(error);
}
// Cannot report a failure, so error is left untouched.
std::unique_ptr<Speaker> open_none(const std::string &, std::string &) {
    return std::make_unique<NullSpeaker>();
}

// The argument of pcspkr can be optional because open_pcspkr_speaker() takes an empty path as a
// request to find the device itself.
const SpeakerKind KINDS[] = {
    {.name = "sdl", .argument = Argument::NONE, .open = open_sdl, .usage = "sdl"},
    {.name = "pcspkr",
     .argument = Argument::OPTIONAL,
     .open = open_pcspkr_speaker,
     .usage = "pcspkr[:DEVICE]"},
    {.name = "none", .argument = Argument::NONE, .open = open_none, .usage = "none"},
};
} // namespace

const std::span<const SpeakerKind> SPEAKER_KINDS = KINDS;
const BackendFamily SPEAKER_FAMILY = {.what = "speaker", .name_in_failure = false};

std::unique_ptr<Speaker> open_speaker(const std::string &given, std::string &error) {
    return open_backend(SPEAKER_KINDS, SPEAKER_FAMILY, given, error);
}

} // namespace plat
