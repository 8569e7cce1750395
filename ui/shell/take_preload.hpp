// The encoder's module, loaded while a take's countdown runs
// (capture/media_module.hpp Preload): made when the countdown starts, handed
// to the take's start, and let go with whichever ends first.
#pragma once

#include <memory>

#include "capture/media_module.hpp"

namespace orvel_ui::shell {

// The one countdown's preload (one take at a time); empty between takes.
std::shared_ptr<orvel_capture::media::Preload>& countdown_preload();

}  // namespace orvel_ui::shell
