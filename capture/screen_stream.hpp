// The screen stream of a recording: a display, a window or an area, frame by
// frame in session time, with the rectangle being captured, the window
// follower, the system-audio producer and the input monitor that a
// recording's screen capturer hosts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture_rect.hpp"
#include "capture/contract.hpp"
#include "capture/sources.hpp"
#include "capture/x11/geometry.hpp"
#include "capture/x11/stream_source.hpp"
#include "capture/x11/target.hpp"

namespace orvel_capture {

class EventMonitor;
class PulseMonitorStream;
struct SharedAudioSink;

namespace macos::screen {

// ---------------------------------------------------------------------------
// Shareable content and the process-wide prefetch slot

// What can be captured, as one query of the X server finds it.
struct ShareableContent {
  std::vector<DisplayInfo> displays;  // in display order
  std::vector<uint64_t> windows;      // every client window, on screen or not
};

// Asks the X server afresh. `PermissionDenied` (the Screen Recording hint)
// when no X server answers.
CaptureResult<ShareableContent> fetch_shareable_content();

// The prefetched content, whatever its age, leaving the slot empty; a fresh
// fetch when the slot is empty (the slot then stays empty).
CaptureResult<ShareableContent> take_prefetched_content();

// Puts `content` into the slot, stamped now, replacing what it held.
void store_prefetched_content(ShareableContent content);

// Whether the slot holds a content.
bool has_prefetched_content();

// ---------------------------------------------------------------------------
// Filters, sizes and configuration

enum class FilterMode : uint8_t { FullContent = 0, SourceRect = 1 };

// What a stream shows.
struct ContentFilter {
  x11::PixelRect display;  // the display the stream is taken on (root pixels)
  x11::PixelRect screen;   // the whole screen: what can be read at all
  // A window taken alone (window number); 0 for display streams.
  uint32_t window = 0;
  // Window streams: the window's captured rectangle when the filter was made.
  CaptureRect window_rect;
  x11::LeaveOut leave_out = x11::LeaveOut::Nothing;
  int32_t owner_pid = 0;     // LeaveOut::OtherProcesses
  uint32_t keep_window = 0;  // LeaveOut::OwnProcess
  // Pixels per point; X draws one pixel per point.
  double point_pixel_scale = 1.0;
  // Whether a display take keeps its panels' edges (false: the work area alone).
  bool include_menu_bar = false;
};

struct ContentFilterResult {
  FilterMode mode = FilterMode::FullContent;
  // SourceRect mode: the captured part, relative to the display's origin.
  CaptureRect source_rect;
  ContentFilter filter;
  // The captured area in global points; becomes the capture state.
  CaptureRect capture_rect;
  // The first estimate of the stream size, each at least 2.
  uint32_t pixel_width = 2;
  uint32_t pixel_height = 2;
};

struct PixelSize {
  uint32_t width = 2;
  uint32_t height = 2;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Resolves `source` into what its stream shows. First writes the line
// "screen display length = {n}" (the displays of `content`) to standard
// output. Errors: `TargetUnavailable` with the capture layer's texts;
// `PermissionDenied` when no X server answers.
CaptureResult<ContentFilterResult> build_content_filter(const LiveSource& source,
                                                        const ShareableContent& content,
                                                        x11::CaptureFlags flags);

// The stream size to configure, from the filter's first estimate `size`.
PixelSize refine_stream_size(const ContentFilterResult& filter, PixelSize size);

// The display holding the point (half-open bounds), else the first one: its
// bounds (sides at least 1) and pixel size (sides at least 2). None when
// there is no display.
struct DisplayAtPoint {
  CaptureRect bounds;
  PixelSize size;
  friend bool operator==(const DisplayAtPoint&, const DisplayAtPoint&) = default;
};
std::optional<DisplayAtPoint> display_at_point(const ShareableContent& content, double x, double y);

// The filter of a display without the application's own windows (overlays,
// and every window except settings windows and large floating panels).
ContentFilter display_filter_excluding_own_windows(const DisplayInfo& display,
                                                   const ShareableContent& content);

struct StreamConfiguration {
  uint32_t width = 2;  // even, at least 2
  uint32_t height = 2;
  std::chrono::nanoseconds minimum_frame_interval{1'000'000'000 / 60};
  // Frames that may be out at once; further frames are skipped meanwhile.
  uint32_t queue_depth = 3;
  // Recordings keep the pointer out: it is recorded as events.
  bool shows_cursor = false;
  // Relative to the display's origin; none shows the whole display.
  std::optional<CaptureRect> source_rect;
};

// At most 60 frames a second, three frames out at once, no pointer; the
// sides at least 2 and rounded down to even.
StreamConfiguration stream_configuration(uint32_t width, uint32_t height);

// ---------------------------------------------------------------------------
// Session times

// Maps a stream's sample times onto the session clock. Shared by one
// stream's output handler and nothing else.
class TimeAnchor {
 public:
  // The session time of a sample taken at `pts` seconds (none: untimed) that
  // arrives when the session clock reads `wall_ns`. The first sample is
  // anchored at its arrival; later ones follow their own times from there,
  // re-anchoring when time goes back more than 50 ms, jumps more than 2 s, or
  // stands still while more than 250 ms pass. Successive results are at least
  // 1 ms apart; an untimed sample is never stamped before the clock.
  uint64_t stamp(uint64_t wall_ns, std::optional<double> pts);

 private:
  struct Mapping {
    double anchor_pts;
    uint64_t anchor_ns;
    double last_pts;
    uint64_t last_ns;
  };
  std::mutex mutex_;
  std::optional<Mapping> mapping_;  // none until the first sample
};

// `anchor.stamp` with the session clock read now.
uint64_t session_time_ns(std::optional<double> pts, const SessionClock& clock, TimeAnchor& anchor);

// ---------------------------------------------------------------------------
// Window following

// The stream size for a window rectangle at `scale` pixels per point.
PixelSize follow_pixel_size(const CaptureRect& rect, double scale);

enum class FollowStep : uint8_t {
  None,         // nothing changed
  Move,         // the window moved: only the capture rectangle changes
  Reconfigure,  // the stream gets the new size (and place)
};

// What the follower does when the window is at `rect` (stream size `size`),
// last seen at `last_rect` with `last_size`. A move is a change of more
// than half a point.
FollowStep follow_step(const CaptureRect& rect, PixelSize size, const CaptureRect& last_rect,
                       PixelSize last_size, bool window_alone);

}  // namespace macos::screen

// ---------------------------------------------------------------------------
// The stream

// One running stream of a content filter, delivering untimed frames to its
// output handler on its own thread, "orvel-screen". Backed by
// x11::StreamSource.
class ScreenStream {
 public:
  using OutputHandler = std::move_only_function<void(VideoFrame frame)>;
  // Asked on the capture thread before each frame is read; false skips
  // reading that frame.
  using FrameWanted = std::function<bool()>;

  // Connects to the X server for the stream. `Encoder` "failed to start
  // screen capture: {reason}" when it cannot.
  static CaptureResult<std::shared_ptr<ScreenStream>> create(const macos::screen::ContentFilter& filter,
                                                             macos::screen::StreamConfiguration config);
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;
  // Stops.
  ~ScreenStream();

  // Starts the capture thread. `Encoder` "failed to start screen capture:
  // {reason}" when it cannot be started or the stream ran before. With
  // `wanted`, frames it turns down are not read at all.
  CaptureResult<> start_capture(OutputHandler handler, FrameWanted wanted = {});
  // Takes effect from the next frame on.
  CaptureResult<> update_configuration(macos::screen::StreamConfiguration config);
  // Stops delivering: once it returns, the handler is not called any more
  // (called from the handler itself, once the handler returns). Idempotent.
  CaptureResult<> stop_capture();
  bool capturing() const;

 private:
  struct Shared;
  explicit ScreenStream(std::shared_ptr<Shared> shared);
  // The capture thread: one frame per interval at a steady pace; a late
  // frame is not made up for.
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;  // also held by the capture thread
  std::thread thread_;
};

// The screen capturer of a recording: it streams a display, a window or an
// area to the session's frame sink, in session time, and keeps the area
// being captured; a recorded window is followed when it moves or changes
// size. It also hosts the recording's system audio and its input monitor.
//
// Backed here by the X server: frames are MIT-SHM reads of the screen (or of
// a window's own contents) at up to 60 a second, handed to the sink without
// a copy and stamped on arrival with the session clock; the application's
// registered own windows (capture/x11/exclusion.hpp) never appear in them.
// System audio is the PulseAudio producer of capture/pulse/monitor_stream.hpp,
// input events the monitor of capture/input_monitor.hpp.
class MacScreenCapturer {
 public:
  MacScreenCapturer(SessionClock clock, bool include_menu_bar, bool exclude_own_windows, bool window_alone);
  MacScreenCapturer(const MacScreenCapturer&) = delete;
  MacScreenCapturer& operator=(const MacScreenCapturer&) = delete;
  // Stops whatever runs.
  ~MacScreenCapturer();

  // Starts streaming `source` into `frames`. Starts the input monitor with
  // `events` unless one is attached (then `events` is dropped uncalled).
  // Errors: `PermissionDenied` without an X server; the `TargetUnavailable`
  // texts of the source; `Encoder` "failed to start screen capture: {}"; the
  // system-audio producer's errors (the stream is stopped again).
  CaptureResult<> start(LiveSource source, FrameSink frames, EventSink events);

  // Stops the window follower, system audio, the stream and the input
  // monitor, in that order. Succeeds when nothing runs; idempotent.
  CaptureResult<> stop();

  // The area being captured, in global points, as it is now (it follows a
  // moving window); none before the first start got this far. Kept after stop.
  std::optional<CaptureRect> capture_rect() const;

  // Refreshes the prefetch slot unless it holds a content younger than 120
  // seconds. `PermissionDenied` (the Screen Recording hint) without an X server.
  static CaptureResult<> warmup();
  // Runs `warmup` once on a detached thread "orvel-sck-warmup", its result
  // dropped. False when the thread cannot be started.
  static bool spawn_warmup();

  // The application whose sound is recorded as system audio (its bundle
  // identifier); none or empty for all applications. Set before starting.
  void set_audio_app(std::optional<std::string> app);
  // Where system audio goes; replaces an earlier sink. Set before starting.
  void set_audio_sink(AudioSink sink);
  // The session time before which the sink would drop a frame unseen (0:
  // none). Frames are not read before then, so that a recording whose
  // encoder keeps one frame in several does not spend the machine on reading
  // the others. Set before starting.
  void set_frame_due(std::shared_ptr<const std::atomic<uint64_t>> due);
  // Records system audio only (a recording without screen video); the
  // source's rectangle becomes the capture state. Errors: as `start` for the
  // source; "no display is available for system audio capture"; the
  // producer's errors.
  CaptureResult<> start_audio_only(const LiveSource& source);
  // The sound server went away while system audio records, and no server
  // has answered since.
  bool system_audio_lost() const;

  // Starts the input monitor with `sink`; while one is attached the new sink
  // is dropped and the monitor stays. Always succeeds.
  CaptureResult<> attach_events(EventSink sink);
  // Clicks and key presses aimed at other processes than `pid` are left out
  // of the input events; none (or a pid below 1) records all. Set before
  // the monitor starts.
  void set_target_pid(std::optional<int32_t> pid);
  // The input monitor's warning, when it carries one.
  std::optional<std::string_view> event_warning() const;

 private:
  // The capture rectangle, shared with the window follower.
  struct CaptureState {
    mutable std::mutex mutex;
    std::optional<CaptureRect> rect;
  };

  void set_capture_state(const CaptureRect& rect);
  void stop_follower();
  CaptureResult<> start_system_audio();
  void start_follower(uint32_t window, const macos::screen::ContentFilterResult& filter,
                      macos::screen::PixelSize size, const std::shared_ptr<ScreenStream>& stream);

  SessionClock clock_;
  x11::CaptureFlags flags_;
  std::optional<int32_t> target_pid_;  // the recorded window's owner (input filter)
  std::shared_ptr<CaptureState> state_;
  std::shared_ptr<ScreenStream> video_;                     // the running video stream
  std::unique_ptr<PulseMonitorStream> audio_;               // the system-audio producer, once used
  std::optional<std::string> audio_app_;                    // bundle identifier; none: all applications
  std::shared_ptr<SharedAudioSink> audio_sink_;             // none: no system audio
  std::shared_ptr<const std::atomic<uint64_t>> frame_due_;  // none: every frame is read
  std::unique_ptr<EventMonitor> events_;                    // the running input monitor
  std::jthread follower_;                                   // "orvel-win-size" while a window is followed
};

static_assert(ScreenCapturer<MacScreenCapturer>);

}  // namespace orvel_capture
