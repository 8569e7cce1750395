// Read-side operations over a finished or interrupted recording bundle, and
// the zoom of a recording's edit model at one moment.
//
// The bundle readers never report errors: whatever cannot be read gives an
// absent value. Each opens its own read-only, lock-free connection to
// `events.sqlite` and closes it before returning, so they run on any thread
// without disturbing the recording's writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/events_db.hpp"
#include "core/session_writer.hpp"

namespace orvel_core {

// One zoom move of a recording. Lists of segments are sorted by `start_ms`.
struct ZoomSegment {
  // Zoom centre as fractions of the frame, 0.5 being the middle.
  double center_x = 0.5;
  double center_y = 0.5;
  uint64_t start_ms = 0;
  // Last instant of the segment, inclusive.
  uint64_t end_ms = 0;
  // Zoom factor held between the ramps; 1 means no zoom.
  double scale = 1.0;
  uint32_t ramp_in_ms = 0;
  uint32_t ramp_out_ms = 0;
  // Kept when the edit uses only chosen segments (read by the scene model).
  bool included = true;
  // A disabled segment has no effect.
  bool enabled = true;

  friend bool operator==(const ZoomSegment&, const ZoomSegment&) = default;
};

// The shape of the zoom ramps.
enum class ZoomEasing : uint8_t { Smootherstep = 0, Smoothstep = 1, EaseOutCubic = 2 };

// The stored easing byte: 0 and 1 name their curves, anything else is the cubic ease-out.
constexpr ZoomEasing zoom_easing_from_byte(uint8_t value) {
  return value == 0   ? ZoomEasing::Smootherstep
         : value == 1 ? ZoomEasing::Smoothstep
                      : ZoomEasing::EaseOutCubic;
}

// The zoom at one moment: centre as fractions of the frame and the factor.
struct ZoomState {
  double center_x = 0.5;
  double center_y = 0.5;
  double scale = 1.0;

  static constexpr ZoomState neutral() { return {}; }
  friend bool operator==(const ZoomState&, const ZoomState&) = default;
};

namespace zoom {

// The zoom at `t_ms`. Only the last segment starting at or before `t_ms`
// counts (an earlier one that still covers the moment does not); outside it,
// or when it is disabled, the state is neutral. Ramps longer than the segment
// together are shortened in proportion. Pure, one binary search, no allocation.
ZoomState zoom_at_with(std::span<const ZoomSegment> segments, uint64_t t_ms, ZoomEasing easing);

}  // namespace zoom

namespace session {

// The media file of `kind` in `bundle`: the first entry of that kind in
// `tracks` when its file exists, else the first existing conventional name
// ("screen.mov", "screen.mp4", "screen.mkv"; "camera.mov", "camera.mp4",
// "camera.mkv"; "audio_mic.wav"; "audio_sys.wav"); none when nothing exists.
std::optional<std::filesystem::path> resolve_track_path(const std::filesystem::path& bundle,
                                                        std::span<const TrackEntry> tracks, TrackKind kind);

}  // namespace session

namespace timeline {

// The bundle's length in whole milliseconds from the frame and audio sample
// times of its events database: the later of the end of the last video frame
// (one frame interval of its track, 60 fps when the track has no rate) and the
// end of the last audio block. None without a "video_samples" table, when the
// database cannot be read, or when the length is 0.
std::optional<uint64_t> peek_duration_ms(const std::filesystem::path& bundle);

}  // namespace timeline

namespace events_db {

// The time of the latest input event of the bundle, in milliseconds; none
// when there is no event or the database cannot be read.
std::optional<uint64_t> max_t_ms(const std::filesystem::path& bundle);

}  // namespace events_db

}  // namespace orvel_core
