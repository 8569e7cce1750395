// The capture layer's diagnostic hook. The capture layer cannot see the
// application's log writer, so the application hands it one at start-up; until
// then, and in tests that set none, diagnostic lines are dropped.
#pragma once

#include <string_view>

namespace orvel_capture::diag {

// Receives one diagnostic text line; may be called from any thread.
using Sink = void (*)(std::string_view line);

// Installs the process-wide sink. Only the first call takes effect; later ones
// leave the installed sink in place. Returns whether this call installed it.
bool set_sink(Sink sink);

// Hands `line` to the sink, or drops it when none is installed.
void log(std::string_view line);

}  // namespace orvel_capture::diag
