// What the track reader (render/track_reader.hpp) and the media module's
// decoder that backs it (media/track_decoder.hpp) agree on: the frame the
// module hands out through its table, the errors' codes and the clocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel_render::native {

// How long opening a movie may take before it fails with code 3.
inline constexpr double kTrackLoadTimeoutSeconds = 20.0;
// Requests are rounded to this clock (ticks per second).
inline constexpr int kTrackTimeScale = 60000;

// The errors of the export side (domain "orvel.export"). Codes 1 to 3 are
// the reader's own; code 0 carries a message of the media library (a file
// that cannot be opened or is not a movie).
struct ExportError {
  int code = 0;
  std::string message;

  static constexpr int kNoVideoTrack = 1;  // "no video track (need MOV/MP4)"
  static constexpr int kCannotDecode = 2;  // "cannot decode video track to BGRA"
  static constexpr int kLoadTimedOut = 3;  // "timed out loading video tracks"

  static ExportError no_video_track() { return {kNoVideoTrack, "no video track (need MOV/MP4)"}; }
  static ExportError cannot_decode() { return {kCannotDecode, "cannot decode video track to BGRA"}; }
  static ExportError load_timed_out() { return {kLoadTimedOut, "timed out loading video tracks"}; }

  friend bool operator==(const ExportError&, const ExportError&) = default;
};

// One decoded frame: straight BGRA rows of width * 4 bytes, opaque.
struct TrackFrame {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
  double pts_seconds = 0;  // presentation time
};

}  // namespace orvel_render::native
