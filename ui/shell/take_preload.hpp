// The take's encoder process, started while its countdown runs
// (capture/encoder_process.hpp Preload): made when the countdown starts,
// handed to the take's start, and let go with whichever ends first.
#pragma once

#include <memory>

#include "capture/encoder_process.hpp"

namespace orvel_ui::shell {

// The one countdown's preload (one take at a time); empty between takes.
std::shared_ptr<orvel_capture::encoder::Preload>& countdown_preload();

}  // namespace orvel_ui::shell
