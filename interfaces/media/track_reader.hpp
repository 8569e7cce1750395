// Frames of a movie's first video track as BGRA pictures, looked up by time.
//
// Backed by libavformat and libavcodec. Requests that move forward continue
// decoding from where the reader stands; a request at most 0.04 s before the
// frame last handed out gets that frame again; a larger backward jump, or a
// request after the reader reached the end or failed, opens the file again at
// the requested time (seeking to the key frame before it).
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

namespace orvel_render::native {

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

class TrackReader {
 public:
  // How long opening a movie may take before it fails with code 3.
  static constexpr double kLoadTimeoutSeconds = 20.0;
  // Requests are rounded to this clock (ticks per second).
  static constexpr int kTimeScale = 60000;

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
