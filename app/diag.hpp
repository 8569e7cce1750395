// The application-data layer's diagnostic hook and its start-up timing helper.
// The layer cannot see the application's log writer, so the application hands
// it one at start-up; until then, and in tests that set none, diagnostic lines
// are dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvel_app::diag {

// Receives one diagnostic text line; may be called from any thread.
using Sink = void (*)(std::string_view line);

// Installs the process-wide sink. Only the first call takes effect; later ones
// leave the installed sink in place. Returns whether this call installed it.
bool set_sink(Sink sink);

// Hands `line` to the sink, or drops it when none is installed.
void log(std::string_view line);

// Times the steps of a start-up: each mark logs how long the step since the
// previous mark took and how long the whole run has taken so far, as
// "live::start: camera 12ms (total 40ms)".
class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Stopwatch(std::string label);
  // For tests: a stopwatch whose creation instant is `start`.
  Stopwatch(std::string label, Clock::time_point start);

  // Logs the line for the step `name` ending now and starts the next step.
  void mark(std::string_view name);
  // The same with the step ending at `now`.
  void mark(std::string_view name, Clock::time_point now);

 private:
  std::string line(std::string_view name, Clock::time_point now) const;

  std::string label_;
  Clock::time_point created_;
  // End of the previous step: creation until the first mark.
  Clock::time_point last_mark_;
};

}  // namespace orvel_app::diag
