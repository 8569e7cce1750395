// The movie decoder behind the track reader, built into the media module so
// that FFmpeg is loaded only when a movie is first read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "interfaces/media/track_frame.hpp"

struct AVFrame;
struct SwsContext;

namespace orvel_render::native {

class TrackDecoder {
 public:
  // How long opening a movie may take before it fails with code 3.
  static constexpr double kLoadTimeoutSeconds = kTrackLoadTimeoutSeconds;
  static constexpr int kTimeScale = kTrackTimeScale;

  // Opens the movie and positions it at time 0. Fails with code 1 when it has
  // no video track, 2 when the track cannot be decoded to BGRA, 3 when
  // opening takes longer than `kLoadTimeoutSeconds`, 0 for files that the
  // media library cannot open.
  static std::expected<std::unique_ptr<TrackDecoder>, ExportError> open(const std::filesystem::path& path);

  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;
  ~TrackDecoder();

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
  uint64_t open_count() const { return opens_; }

 private:
  struct Media;  // the libav objects of one open

  explicit TrackDecoder(std::filesystem::path path);
  // Converts the held decoded picture to BGRA once, when it is handed out.
  const TrackFrame* held_frame();

  std::filesystem::path path_;
  std::unique_ptr<Media> media_;  // null when nothing is open
  int tb_num_ = 1;                // the video stream's time base
  int tb_den_ = 1;
  std::optional<int64_t> duration_;  // in kTimeScale ticks, taken once at creation
  std::optional<int64_t>
      last_pts_;                 // held picture's time in the stream's time base; none after every (re)open
  AVFrame* held_ = nullptr;      // the picture last decoded (a reference), kept across re-opens
  bool held_converted_ = false;  // `frame_` shows `held_`
  TrackFrame frame_;             // `held_` as BGRA
  SwsContext* sws_ = nullptr;    // cached converter to BGRA
  uint64_t opens_ = 0;           // opens so far, the first included
};

}  // namespace orvel_render::native
