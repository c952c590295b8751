// The speaker backends open_speaker() chooses from; each lives in its own file.
#pragma once
#include "platform/speaker.h"
#include <memory>
#include <string>

namespace plat {

// Square wave on the default SDL audio device.
std::unique_ptr<Speaker> open_sdl_speaker(std::string &error);
// The PC speaker through its Linux input device (EV_SND / SND_TONE). An empty path looks for
// the PC speaker's device.
std::unique_ptr<Speaker> open_pcspkr_speaker(const std::string &path, std::string &error);

} // namespace plat
