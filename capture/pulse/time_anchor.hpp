// Session times for audio blocks that follow the audio's own clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvel_capture::pulse {

// The session time at which a block's first frame was recorded (or, for the
// monitor of an output, is played): `now_ns` less the age the server gives it.
// Without an age, the block is taken as recorded when it arrived.
uint64_t recorded_at(uint64_t now_ns, std::optional<std::chrono::microseconds> age);

// Stamps blocks with the session time of their first frame. A block's
// recorded time (`wall_ns`, see `recorded_at`) jitters with the server's
// timing estimates; the audio's own position (`pts`, seconds of audio
// received so far) does not. So the first block is anchored at its recorded
// time on the session clock and later ones at the anchor plus their position. It
// re-anchors on the session clock when the position goes back by more than
// 50 ms, jumps ahead by more than 2 s, or stands still while more than 250 ms
// pass (the stream stalled: the capturers then pad the gap with silence).
// Successive times are at least 1 ms apart.
class AudioTimeAnchor {
 public:
  uint64_t stamp(uint64_t wall_ns, double pts);

 private:
  struct Anchor {
    double anchor_pts;
    uint64_t anchor_ns;
    double last_pts;
    uint64_t last_ns;
  };
  std::optional<Anchor> anchor_;
};

}  // namespace orvel_capture::pulse
