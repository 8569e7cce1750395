// What every capturer shares: the error type, the source of a capture, the
// session clock, the values capturers deliver and the sinks they deliver into.
//
// Capturers are owned by the recording session as concrete types and called
// directly, so the capturer interfaces below are concepts, not base classes.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/errors.hpp"
#include "base/one_of.hpp"
#include "capture/capture_event.hpp"
#include "capture/capture_rect.hpp"

namespace orvel_capture {

// ---------------------------------------------------------------------------
// Errors and channels live in the base library beneath this one.

// ---------------------------------------------------------------------------
// Sources

// The kinds of source (LiveSource's Display, Window, Area and IosDevice).
namespace live_sources {

// Position of the display in the capture layer's display list.
struct Display {
  uint32_t id = 0;
  friend bool operator==(const Display&, const Display&) = default;
};
// The X window id.
struct Window {
  uint32_t id = 0;
  friend bool operator==(const Window&, const Window&) = default;
};
// A rectangle in global screen points, top-left origin.
struct Area {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};
// A connected iPhone or iPad by its unique id; screen capturers reject it.
struct IosDevice {
  std::string unique_id;
  friend bool operator==(const IosDevice&, const IosDevice&) = default;
};

}  // namespace live_sources

// What a capture is taken of.
struct LiveSource : orvel_base::OneOf<live_sources::Display, live_sources::Window, live_sources::Area,
                                      live_sources::IosDevice> {
  using Display = live_sources::Display;
  using Window = live_sources::Window;
  using Area = live_sources::Area;
  using IosDevice = live_sources::IosDevice;
  using OneOf::OneOf;

  friend bool operator==(const LiveSource&, const LiveSource&) = default;
};

// ---------------------------------------------------------------------------
// Session clock

// An instant on CLOCK_MONOTONIC, which like the uptime clock it stands in for
// does not advance while the machine sleeps.
struct ClockInstant {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static ClockInstant now();
  uint64_t as_ns() const { return secs * 1'000'000'000ull + nanos; }
  static ClockInstant from_ns(uint64_t ns) {
    return ClockInstant{ns / 1'000'000'000ull, static_cast<uint32_t>(ns % 1'000'000'000ull)};
  }
  friend auto operator<=>(const ClockInstant&, const ClockInstant&) = default;
};

// The recording's time base. Every capturer of one recording holds a copy, so
// event times (ms) and video and audio times (ns) share one origin.
class SessionClock {
 public:
  explicit SessionClock(ClockInstant start) : start_(start) {}
  // A clock whose start instant is now.
  static SessionClock starting_now() { return SessionClock(ClockInstant::now()); }

  ClockInstant start() const { return start_; }

  // Time since the start; 0 when the clock reads earlier than the start.
  uint64_t t_ns() const { return t_ns_at(ClockInstant::now()); }
  uint64_t t_ms() const { return t_ns() / 1'000'000; }
  uint64_t t_ns_at(ClockInstant instant) const {
    return instant <= start_ ? 0 : instant.as_ns() - start_.as_ns();
  }
  uint64_t t_ms_at(ClockInstant instant) const { return t_ns_at(instant) / 1'000'000; }

 private:
  ClockInstant start_;
};

// ---------------------------------------------------------------------------
// Delivered values

// One video frame, handed over by value. Move-only: whatever owns the frame
// last frees its bytes and runs `release` on `pixel_buffer` exactly once, when
// it is destroyed or `reset`. A moved-from frame is empty and releases nothing.
struct VideoFrame {
  using Release = std::move_only_function<void(void*)>;

  // BGRA rows, width * height * 4 bytes, no padding; empty when the frame
  // carries a pixel buffer instead.
  std::vector<uint8_t> data;
  // Presentation time on the session clock.
  uint64_t t_ns = 0;
  // Releases `pixel_buffer`; run once when the frame goes away.
  Release release;
  // A producer-owned buffer, released by `release`. Here it points to an
  // OrvelPixelBuffer (interfaces/hevc/hevc_encoder.h): a BGRA plane with its
  // sides and stride, e.g. a shared-memory grab handed over without a copy.
  void* pixel_buffer = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;

  VideoFrame() = default;
  VideoFrame(std::vector<uint8_t> bgra, uint32_t w, uint32_t h, uint64_t time_ns)
      : data(std::move(bgra)), t_ns(time_ns), width(w), height(h) {}
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;
  VideoFrame(VideoFrame&& other) noexcept;
  VideoFrame& operator=(VideoFrame&& other) noexcept;
  ~VideoFrame() { reset(); }

  // Frees the bytes, then runs `release` (when set) and forgets it.
  void reset() noexcept;
};

// One block of captured audio, handed over by value.
struct AudioBlock {
  // Interleaved, `channels` samples per frame.
  std::vector<int16_t> samples;
  // Session time of the first frame; 0 means not stamped.
  uint64_t t_ns = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// ---------------------------------------------------------------------------
// Sinks: owned by the capturer that calls them, movable to another thread,
// callable any number of times; calls into one sink never overlap.

using FrameSink = std::move_only_function<void(VideoFrame)>;
using EventSink = std::move_only_function<void(CaptureEvent)>;
using AudioSink = std::move_only_function<void(AudioBlock)>;

// ---------------------------------------------------------------------------
// Capturer interfaces (static dispatch only)

// A screen capturer. `start` begins delivering frames of the source to the
// frame sink; when no input monitor is attached yet it also starts one that
// delivers to the event sink, otherwise the event sink is dropped uncalled.
// `stop` stops whatever `start` started and succeeds when nothing runs.
// `capture_rect` is the area being captured right now, none before the first
// successful start.
template <class C>
concept ScreenCapturer = requires(C& capturer, const C& reader, LiveSource source, FrameSink frames,
                                  EventSink events) {
  {
    capturer.start(std::move(source), std::move(frames), std::move(events))
    } -> std::same_as<CaptureResult<>>;
  { capturer.stop() } -> std::same_as<CaptureResult<>>;
  { reader.capture_rect() } -> std::same_as<std::optional<CaptureRect>>;
};

// An audio track capturer: `start` opens the WAV writer and what feeds it;
// `stop` closes the track and finishes the file (a track that never received
// audio is an error). Dropping a capturer stops it and ignores the result.
template <class C>
concept AudioCapturer = requires(C& capturer) {
  { capturer.start() } -> std::same_as<CaptureResult<>>;
  { capturer.stop() } -> std::same_as<CaptureResult<>>;
};

// A camera capturer: frames go to the sink from `start` until `stop`.
template <class C>
concept CameraCapturer = requires(C& capturer, FrameSink frames) {
  { capturer.start(std::move(frames)) } -> std::same_as<CaptureResult<>>;
  { capturer.stop() } -> std::same_as<CaptureResult<>>;
};

// ---------------------------------------------------------------------------
// Disk space

// Bytes available to unprivileged users on the volume holding `path`. A path
// that does not exist yet is measured at its nearest existing ancestor; when
// none exists the result is an I/O error (not found) with the text
// "no existing parent directory for disk space check".
std::expected<uint64_t, IoError> free_disk_space(const std::filesystem::path& path);

}  // namespace orvel_capture
