// The message of the recording session's timeline channel: one record per
// written video frame or captured audio block, drained by the session thread
// into the events database. The audio capturers of this library send the
// audio records themselves, so the type lives here, below the session.
#pragma once

#include <cstdint>
#include <variant>

namespace orvel_base {

// The four tracks of a recording, numbered as the events database stores them.
enum class TrackKind : uint8_t { Screen = 0, Camera = 1, Mic = 2, System = 3 };

struct TimelineSample {
  struct Video {
    TrackKind track = TrackKind::Screen;
    uint64_t idx = 0;   // frame index, from 0 per track
    uint64_t t_ns = 0;  // presentation time on the session clock
    friend bool operator==(const Video&, const Video&) = default;
  };
  struct Audio {
    TrackKind track = TrackKind::Mic;
    uint64_t t_ns = 0;     // session time of the block
    uint32_t samples = 0;  // frames in the block (samples per channel)
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    friend bool operator==(const Audio&, const Audio&) = default;
  };

  std::variant<Video, Audio> value;

  TimelineSample(Video v) : value(v) {}
  TimelineSample(Audio a) : value(a) {}

  friend bool operator==(const TimelineSample&, const TimelineSample&) = default;
};

}  // namespace orvel_base

// The capture layer's names for these, which code above it has long used.
namespace orvel_capture {

using orvel_base::TimelineSample;
using orvel_base::TrackKind;

}  // namespace orvel_capture
