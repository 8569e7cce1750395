// Frames of a movie's first video track as BGRA pictures, looked up by time.
//
// Backed by the media module's decoder (libavformat and libavcodec), reached
// through the module's table; the frame, the errors and the clocks the two
// share are in interfaces/media/track_frame.hpp. Requests that move forward
// continue decoding from where the reader stands; a request at most 0.04 s
// before the frame last handed out gets that frame again; a larger backward
// jump, or a request after the reader reached the end or failed, opens the
// file again at the requested time (seeking to the key frame before it).
//
// One reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/media/track_frame.hpp"

namespace orvel_render::native {

class TrackReader {
 public:
  // How long opening a movie may take before it fails with code 3.
  static constexpr double kLoadTimeoutSeconds = kTrackLoadTimeoutSeconds;
  // Requests are rounded to this clock (ticks per second).
  static constexpr int kTimeScale = kTrackTimeScale;

  // Opens the movie and positions it at time 0. Fails with code 1 when it has
  // no video track, 2 when the track cannot be decoded to BGRA, 3 when
  // opening takes longer than `kLoadTimeoutSeconds`, 0 for files that the
  // media library cannot open (or when the media module itself cannot load).
  static std::expected<std::unique_ptr<TrackReader>, ExportError> open(const std::filesystem::path& path);

  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;
  ~TrackReader();

  // (Re)opens the file positioned at `start_seconds` (values at or below 0
  // read from the start). The frame held from earlier requests is kept; on
  // failure nothing is open until a later request opens again.
  std::expected<void, ExportError> open_from(double start_seconds);

  // The first frame whose presentation time is at or after `seconds`
  // (negative taken as 0); a request at or past the end gives the last frame.
  // Null when no frame could be decoded yet. The frame stays owned by the
  // reader and is valid until the next call or the reader's end. A failed
  // re-open is not reported: the frame held before (or null) comes back.
  const TrackFrame* buffer_at_seconds(double seconds);

  // The first video track's duration in seconds, when the movie states one.
  std::optional<double> duration_seconds() const;

  // Files opened so far (the first open included); shows when a request
  // re-opened rather than decoded forward.
  uint64_t open_count() const;

 private:
  explicit TrackReader(void* decoder) : decoder_(decoder) {}

  void* decoder_;  // the media module's decoder
};

}  // namespace orvel_render::native
