// The sinks that the session thread hands its capturers, and the drains that
// move what they send into the events database.
//
// A sink runs on its capturer's thread. Frame sinks encode into their track's
// movie at once but never wait for the encoder: a frame that finds it busy is
// dropped. Input events and timing samples travel over unbounded channels to
// the session thread, which alone touches the database (in batches), so no
// database work ever happens on a capture thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/recording/live_types.hpp"
#include "capture/capture_event.hpp"
#include "capture/contract.hpp"
#include "capture/mov_encoder.hpp"
#include "capture/timeline_sample.hpp"
#include "core/channel.hpp"
#include "core/events_db.hpp"

namespace orvel_app::live {

using orvel_capture::CaptureEvent;
using orvel_capture::TimelineSample;
using orvel_capture::encoder::VtMovEncoder;

using TimelineSender = orvel_core::Sender<TimelineSample>;
using TimelineReceiver = orvel_core::Receiver<TimelineSample>;
using EventSender = orvel_core::Sender<CaptureEvent>;
using EventReceiver = orvel_core::Receiver<CaptureEvent>;

// Nominal frame rates of the two movie tracks.
inline constexpr uint32_t kScreenFps = 60;
inline constexpr uint32_t kCameraFps = 30;

// The movie encoder of one video track, shared by the session thread and the
// track's frame sink.
class EncoderSlot {
 public:
  explicit EncoderSlot(VtMovEncoder encoder) : encoder_(std::move(encoder)) {}

  // "screen.mov" at 60 fps, "camera.mov" at 30, in `bundle`.
  static std::shared_ptr<EncoderSlot> screen(const std::filesystem::path& bundle);
  static std::shared_ptr<EncoderSlot> camera(const std::filesystem::path& bundle);

  // Runs `use` with the encoder when the slot can be had without waiting, is
  // not broken and still holds one; returns whether it ran. An exception out
  // of `use` breaks the slot for good (its encoder's state is unknown).
  template <class Use>
  bool try_use(Use&& use) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || broken_ || !encoder_) return false;
    try {
      std::forward<Use>(use)(*encoder_);
    } catch (...) {
      broken_ = true;
    }
    return true;
  }

  // Holds the slot, waiting for it; the sinks find it busy meanwhile.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

  // Takes the encoder out, waiting for the slot; none when already taken.
  std::optional<VtMovEncoder> take();

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<VtMovEncoder> encoder_;
  // A writer failed abnormally while holding the slot.
  bool broken_ = false;
};

using SharedEncoderSlot = std::shared_ptr<EncoderSlot>;

// The index of the last written screen frame plus one.
using SharedFrameCounter = std::shared_ptr<std::atomic<uint64_t>>;
// On unless the owner switched the camera off (LiveCommand::SetCameraEnabled).
using SharedCameraSwitch = std::shared_ptr<std::atomic<bool>>;

// A capturer kept behind a mutex, shared by the session thread and a sink.
template <class Capturer>
struct Locked {
  template <class... Args>
  explicit Locked(Args&&... args) : capturer(std::forward<Args>(args)...) {}

  std::mutex mutex;
  Capturer capturer;
};

// ---------------------------------------------------------------------------
// Sinks

// A flag one side raises and the other reads.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// The session time before which the screen movie would drop a frame unread
// (0: it takes any), for the screen capturer to skip reading such frames.
using SharedFrameDue = std::shared_ptr<std::atomic<uint64_t>>;

// Screen frames (screen capturer or iOS device): each is written to the
// screen movie unless the encoder is busy; a written frame sets the counter to
// its index + 1 and sends a Video sample. The frame is released exactly once
// whatever happens; an encoder error is printed to standard error, and a
// full disk raises `disk_full` (when given) instead, printed once; an
// encoder that went (its process crashed or was killed) raises `movie_lost`
// (when given). After each frame the encoder's next due time goes to `due`
// (when given). A frame captured after the picture's cut (when given; its
// time is `t0_ns` plus the frame's own) is released unwritten.
orvel_capture::FrameSink screen_frame_sink(TimelineSender timeline, SharedEncoderSlot slot,
                                           SharedFrameCounter counter, SharedFlag disk_full = nullptr,
                                           SharedFrameDue due = nullptr, SharedFlag movie_lost = nullptr,
                                           SharedPictureCut cut = nullptr, uint64_t t0_ns = 0);

// Camera frames: dropped while the camera is switched off; otherwise they
// refill an empty preview slot with a reduced copy and are written to the
// camera movie unless the encoder is busy, a written frame sending a Video
// sample. Released exactly once. A frame that arrives after the picture's
// cut (when given) is released unwritten.
orvel_capture::FrameSink camera_frame_sink(TimelineSender timeline, SharedCameraSwitch camera_on,
                                           SharedCameraPreview preview, SharedEncoderSlot slot,
                                           SharedPictureCut cut = nullptr);

// Input events onto the events channel; key presses are dropped unless the
// take records them.
orvel_capture::EventSink event_sink(EventSender events, bool record_key_presses);

// System-audio blocks into the shared capturer's `submit`, waiting for its
// lock; no block is ever dropped here.
template <class Capturer>
orvel_capture::AudioSink system_audio_sink(std::shared_ptr<Locked<Capturer>> shared) {
  return [shared = std::move(shared)](orvel_capture::AudioBlock block) {
    std::lock_guard lock(shared->mutex);
    shared->capturer.submit(std::move(block));
  };
}

// The screen capturer's own event callback: every event is dropped (events
// arrive through the input monitor's sink instead).
orvel_capture::EventSink ignore_event();

// The preview copy of a camera frame: unchanged when its longer side is at
// most 320 pixels or its bytes are fewer than width * height * 4, else
// resampled (nearest neighbour) to at most 320 pixels on the longer side and
// at least 2 on each.
PreviewImage reduce_for_preview(const orvel_capture::VideoFrame& frame);

// ---------------------------------------------------------------------------
// The session thread's side

// Appends the events already queued to the writer, at most `limit` of them,
// without waiting; a refused event is printed to standard error and the
// next one follows. Returns how many were taken.
size_t drain_events(EventReceiver& events, orvel_core::EventWriter& writer, size_t limit = SIZE_MAX);

// The same for the timeline channel's video and audio samples.
size_t drain_samples(TimelineReceiver& samples, orvel_core::EventWriter& writer, size_t limit = SIZE_MAX);

// Takes the encoder back once the sinks have let go of the slot (looking a
// second time after 50 ms for a sink finishing its last frame). Otherwise the
// reference is given up and the error is "encoder is still in use; cannot finish".
// `waiting` is called as that wait begins.
std::expected<VtMovEncoder, std::string> take_encoder(SharedEncoderSlot slot,
                                                      const std::function<void()>& waiting = {});

}  // namespace orvel_app::live
