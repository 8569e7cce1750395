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

#include "capture/capture_event.hpp"
#include "capture/capture_rect.hpp"

namespace orvel_capture {

// ---------------------------------------------------------------------------
// Errors

// An operating-system or file error: an error code and, when the failure is
// our own rather than the system's, a message that replaces the code's text.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from_errno(int err);
  static IoError from_code(std::error_code code) { return IoError{code, {}}; }
  // A failure of our own with the text shown as is, e.g. (errc::no_such_file_or_directory, "...").
  static IoError custom(std::errc kind, std::string message) {
    return IoError{std::make_error_code(kind), std::move(message)};
  }

  std::string text() const { return message.empty() ? code.message() : message; }
};

// Any other error carried through the capture layer: its own message, shown
// unchanged, and an optional cause.
struct WrappedError {
  std::string message;
  std::optional<std::string> cause;
};

// The hint that fills the permission placeholder for every failed screen query.
inline constexpr std::string_view kScreenRecordingPermission =
    "Screen Recording (grant access in System Settings \u2192 Privacy & Security \u2192 Screen Recording, "
    "then try again)";

class CaptureError {
 public:
  enum class Kind : uint8_t { PermissionDenied, TargetUnavailable, Encoder, DiskFull, Io, Other };

  static CaptureError permission_denied(std::string_view permission) {
    return CaptureError(Kind::PermissionDenied, std::string(permission));
  }
  static CaptureError screen_recording_denied() { return permission_denied(kScreenRecordingPermission); }
  static CaptureError target_unavailable(std::string detail) {
    return CaptureError(Kind::TargetUnavailable, std::move(detail));
  }
  static CaptureError encoder(std::string detail) { return CaptureError(Kind::Encoder, std::move(detail)); }
  static CaptureError disk_full() { return CaptureError(Kind::DiskFull, {}); }
  static CaptureError io(IoError error);
  static CaptureError other(WrappedError error);

  Kind kind() const { return kind_; }
  // The variant name, e.g. "PermissionDenied".
  std::string_view kind_name() const;
  // The payload text: the permission, target or encoder detail, the I/O error
  // text or the wrapped message; empty for DiskFull.
  const std::string& detail() const { return detail_; }
  // The I/O error of an Io value, else null.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The message shown to the user.
  std::string text() const;
  // The cause: the I/O error's text for Io, the wrapped error's cause for
  // Other, none for every other kind.
  std::optional<std::string> cause() const;

  friend bool operator==(const CaptureError& a, const CaptureError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.cause_ == b.cause_;
  }

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<IoError> io_;         // set for Kind::Io
  std::optional<std::string> cause_;  // the wrapped error's cause, for Kind::Other
};

template <class T = void>
using CaptureResult = std::expected<T, CaptureError>;

// ---------------------------------------------------------------------------
// Sources

// What a capture is taken of.
struct LiveSource {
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

  std::variant<Display, Window, Area, IosDevice> value;

  LiveSource(Display s) : value(s) {}
  LiveSource(Window s) : value(s) {}
  LiveSource(Area s) : value(s) {}
  LiveSource(IosDevice s) : value(std::move(s)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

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
  // OrvelPixelBuffer (capture/native/vt_encoder.h): a BGRA plane with its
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
// Channels: unbounded, many senders, one receiver. Capturers get the sending
// end of the session's timeline channel; audio tracks feed their WAV writer
// through one. The channel closes when every sender is gone; a send fails once
// the receiver is gone.

enum class RecvError : uint8_t { Timeout, Closed };

template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { close(); }

  // Queues the value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Lets go of this sender early; the channel closes with the last one.
  void close() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      disconnect();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { disconnect(); }

  // Waits for the next value; none once the channel is closed and empty.
  // (A moved-from receiver must not be used.)
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  std::expected<T, RecvError> recv_timeout(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    bool woke =
        state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!woke) return std::unexpected(RecvError::Timeout);
    if (std::optional<T> value = pop_locked()) return std::move(*value);
    return std::unexpected(RecvError::Closed);
  }

  std::expected<T, RecvError> try_recv() { return recv_timeout(std::chrono::nanoseconds(0)); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // Makes later sends fail and frees whatever is still queued.
  void disconnect() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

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
