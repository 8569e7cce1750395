// The HEVC movie of one video track (screen.mov, camera.mov), as the
// recording session owns it.
//
// Written by the native encoder of interfaces/hevc/hevc_encoder.h: libx265
// through libavcodec into a QuickTime movie written by libavformat, Main
// profile, BT.709 tags, no frame reordering, a key frame at least every `fps`
// frames, and fragmented (empty moov, a fragment per key frame) so that a
// movie cut short by a crash still plays. The first frame fixes the canvas
// (its sides rounded down to even); frames of another size are scaled to fit
// and centred on black. Movie times start at 0 and rise strictly, at least
// 1 ms apart.
//
// That encoder runs in a process of its own (capture/encoder_process.hpp):
// its libraries and their memory never enter the application, and its crash
// costs the take its end, not the program. A frame is kept while the take's
// pace wants it and the encoder's ring has a free slot for it, and dropped
// (appended false) otherwise, so the capture thread never waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture/contract.hpp"
#include "capture/encoder_process.hpp"

namespace orvel_capture::encoder {

// What write_frame did: whether the frame went into the movie, and the
// zero-based index of the last frame in the movie.
struct FrameWritten {
  bool appended = false;
  uint64_t index = 0;
  friend bool operator==(const FrameWritten&, const FrameWritten&) = default;
};

class VtMovEncoder {
 public:
  // `fps` is the nominal rate (60 for the screen, 30 for the camera; 0 means
  // 60). Nothing touches the disk until the first usable frame.
  VtMovEncoder(std::filesystem::path output, uint32_t fps);
  VtMovEncoder(VtMovEncoder&& other) noexcept;
  VtMovEncoder& operator=(VtMovEncoder&& other) noexcept;
  VtMovEncoder(const VtMovEncoder&) = delete;
  VtMovEncoder& operator=(const VtMovEncoder&) = delete;
  // An unfinished movie is finished and its error dropped.
  ~VtMovEncoder();

  // Appends one frame: BGRA `data`, or with `release` set an OrvelPixelBuffer
  // in `pixel_buffer`. The frame is only read; releasing it stays with the
  // caller. Errors are CaptureError::DiskFull when the movie could not be
  // written for want of room, else CaptureError::Encoder; the encoder stays
  // usable.
  CaptureResult<FrameWritten> write_frame(const VideoFrame& frame);

  // Opens the encoder now for the canvas `width` x `height` (sides rounded
  // down to even), still without touching the disk, so that a first frame of
  // that size does not wait for it; a first frame of another size sets the
  // movie up as usual.
  CaptureResult<> prepare(uint32_t width, uint32_t height);

  // The capture time before which an encoder that keeps one frame in
  // several would drop the next frame unread: a capturer may skip reading
  // frames until then. 0 when any frame would be taken.
  uint64_t next_frame_due_ns() const;

  // Keeps `due` at next_frame_due_ns() from now on, also between frames: an
  // encoder that has handed x265 every frame that waited sets it to 0 at
  // once, so that a capturer waiting for it reads the next frame.
  void publish_due(std::shared_ptr<std::atomic<uint64_t>> due);

  // The encoder's process failed or went (crashed, killed): the movie plays
  // up to its last whole fragment and takes no later frame.
  bool movie_lost() const;

  // Looks whether the encoder's process has stalled (frames waiting in its
  // ring for seconds, none taken), between frames too; such a movie is lost
  // as above. What movie_lost() then says.
  bool check_lost();

  // Frames handed to the encoder's process that it has not taken yet. A take
  // whose encoder keeps the full rate keeps the next frame once none waits.
  uint64_t frames_waiting() const;

  // The canvas size once the first frame has set the movie up.
  std::optional<std::pair<uint32_t, uint32_t>> dimensions() const;

  // Encodes what is still queued and closes the movie. A movie that never got
  // a frame leaves no file.
  CaptureResult<> finish() &&;

 private:
  CaptureResult<> finish_once();
  CaptureResult<> start_child(uint32_t width, uint32_t height);
  CaptureResult<FrameWritten> push_to_child(const VideoFrame& frame);
  // Whether the frame at capture time `t_ns` goes to the encoder process:
  // the take's pace, learned from how fast it empties the ring.
  bool child_wants(uint64_t t_ns);

  std::filesystem::path output_;
  uint32_t fps_;
  bool finished_ = false;
  std::shared_ptr<std::atomic<uint64_t>> due_;  // where the capturer reads next_frame_due_ns()
  // The encoder's process, started by prepare or the first frame.
  std::optional<EncoderProcess> child_;
  std::optional<CaptureError> child_start_error_;  // a first frame could not start it: not tried again
  std::optional<std::pair<uint32_t, uint32_t>> canvas_;
  bool child_failure_told_ = false;
  bool child_warmed_up_ = false;  // prepare() ran x265 through its first pictures
  struct ChildPace;
  std::unique_ptr<ChildPace> pace_;  // from the first frame
  // `due_` as the encoder process's reply thread reaches it: set to 0 there
  // when the ring runs dry.
  struct DueLink;
  std::shared_ptr<DueLink> due_link_;
  void publish_child_due();
};

// Reads a native error buffer up to its first 0 byte (all of it when there is
// none), replacing invalid UTF-8 (a message cut inside a character) with U+FFFD.
std::string read_error_buffer(std::string_view buffer);

}  // namespace orvel_capture::encoder
