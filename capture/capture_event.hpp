// Moved to the base library beneath the capture layer; kept so that code
// including it by this name goes on compiling.
#pragma once

#include "base/capture_event.hpp"
