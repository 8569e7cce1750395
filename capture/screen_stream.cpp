#include "capture/screen_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <stop_token>
#include <system_error>
#include <utility>

#include "capture/input_monitor.hpp"
#include "capture/pulse/monitor_stream.hpp"
#include "capture/windows.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/monitors.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_capture {

namespace macos::screen {

namespace {

// A warm-up newer than this is not repeated.
constexpr uint64_t kPrefetchFreshNs = 120'000'000'000ull;
// Successive samples of one stream are at least this far apart.
constexpr uint64_t kMinStepNs = 1'000'000;
// A stream whose sample times stand still for longer than this has stalled.
constexpr uint64_t kStallNs = 250'000'000;

uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

struct PrefetchSlot {
  std::mutex mutex;
  // When the content was fetched, and the content.
  std::optional<std::pair<ClockInstant, ShareableContent>> held;
};

PrefetchSlot& prefetch_slot() {
  static PrefetchSlot slot;
  return slot;
}

// The smallest pixel rectangle that covers `r`, every conversion clamped.
x11::PixelRect covering(const CaptureRect& r) {
  const int64_t left = x11::clamp_to<int64_t>(std::floor(r.x));
  const int64_t top = x11::clamp_to<int64_t>(std::floor(r.y));
  const int64_t right = std::max(left, x11::clamp_to<int64_t>(std::ceil(r.x + r.width)));
  const int64_t bottom = std::max(top, x11::clamp_to<int64_t>(std::ceil(r.y + r.height)));
  auto to_i32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t x = to_i32(left);
  const int32_t y = to_i32(top);
  return x11::PixelRect{x, y, static_cast<uint32_t>(std::clamp<int64_t>(right - x, 0, UINT32_MAX)),
                        static_cast<uint32_t>(std::clamp<int64_t>(bottom - y, 0, UINT32_MAX))};
}

}  // namespace

// ---------------------------------------------------------------------------
// Shareable content

CaptureResult<ShareableContent> fetch_shareable_content() {
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  ShareableContent content;
  const std::vector<x11::Monitor> monitors = x11::list_monitors(*conn);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const x11::PixelRect& b = monitors[i].bounds;
    content.displays.push_back(DisplayInfo{static_cast<uint32_t>(i), static_cast<double>(b.x),
                                           static_cast<double>(b.y), std::max<uint32_t>(b.width, 1),
                                           std::max<uint32_t>(b.height, 1)});
  }
  for (const x11::ClientWindow& w : x11::list_clients(*conn)) content.windows.push_back(w.id);
  return content;
}

CaptureResult<ShareableContent> take_prefetched_content() {
  {
    PrefetchSlot& slot = prefetch_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.held) {
      ShareableContent content = std::move(slot.held->second);
      slot.held.reset();
      return content;
    }
  }
  return fetch_shareable_content();
}

void store_prefetched_content(ShareableContent content) {
  std::optional<std::pair<ClockInstant, ShareableContent>> old;
  PrefetchSlot& slot = prefetch_slot();
  std::lock_guard lock(slot.mutex);
  old = std::exchange(slot.held, std::pair(ClockInstant::now(), std::move(content)));
}

bool has_prefetched_content() {
  PrefetchSlot& slot = prefetch_slot();
  std::lock_guard lock(slot.mutex);
  return slot.held.has_value();
}

namespace {

// A window capture takes the prefetched content only when it knows the
// window (a window opened after the warm-up is not in it); otherwise the
// slot is left for someone else and a fresh content is fetched.
CaptureResult<ShareableContent> take_content_knowing(uint64_t window) {
  {
    PrefetchSlot& slot = prefetch_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.held) {
      const std::vector<uint64_t>& known = slot.held->second.windows;
      if (std::find(known.begin(), known.end(), window) != known.end()) {
        ShareableContent content = std::move(slot.held->second);
        slot.held.reset();
        return content;
      }
    }
  }
  return fetch_shareable_content();
}

// Whether the slot holds a content younger than the warm-up interval.
bool prefetch_is_fresh() {
  PrefetchSlot& slot = prefetch_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.held) return false;
  const ClockInstant now = ClockInstant::now();
  const ClockInstant fetched = slot.held->first;
  return now < fetched || now.as_ns() - fetched.as_ns() < kPrefetchFreshNs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filters, sizes and configuration

CaptureResult<ContentFilterResult> build_content_filter(const LiveSource& source,
                                                        const ShareableContent& content,
                                                        x11::CaptureFlags flags) {
  std::printf("screen display length = %zu\n", content.displays.size());
  std::fflush(stdout);
  if (source.is<LiveSource::IosDevice>()) {
    return std::unexpected(
        CaptureError::target_unavailable("iOS device capture does not use ScreenCaptureKit"));
  }
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  auto target = x11::resolve_target(*conn, source, flags);
  if (!target) return std::unexpected(target.error());

  ContentFilterResult result;
  result.mode =
      target->mode == x11::TargetMode::SourceRect ? FilterMode::SourceRect : FilterMode::FullContent;
  result.source_rect = target->source_rect;
  result.capture_rect = target->capture_rect;
  result.pixel_width = target->pixel_width;
  result.pixel_height = target->pixel_height;
  ContentFilter& filter = result.filter;
  filter.display = target->display.bounds;
  filter.screen = target->screen;
  filter.include_menu_bar = flags.include_menu_bar;
  if (const auto* window = source.get_if<LiveSource::Window>()) {
    filter.include_menu_bar = true;
    if (flags.window_alone) {
      filter.window = window->id;
      filter.window_rect = target->capture_rect;
    } else if (target->owner_pid >= 1) {
      filter.leave_out = x11::LeaveOut::OtherProcesses;
      filter.owner_pid = target->owner_pid;
    } else {
      filter.leave_out = x11::LeaveOut::OwnProcess;
      filter.keep_window = flags.exclude_own_windows ? 0 : window->id;
    }
  } else if (flags.exclude_own_windows) {
    filter.leave_out = x11::LeaveOut::OwnWindows;
  }
  return result;
}

PixelSize refine_stream_size(const ContentFilterResult& filter, PixelSize size) {
  const double s = filter.filter.point_pixel_scale;
  if (filter.mode == FilterMode::SourceRect) {
    if (!std::isfinite(s) || s <= 1.01) return size;
    return PixelSize{std::max<uint32_t>(x11::round_to<uint32_t>(filter.source_rect.width * s), 2),
                     std::max<uint32_t>(x11::round_to<uint32_t>(filter.source_rect.height * s), 2)};
  }
  // The content's own size: the display's, or the window's frame.
  const uint32_t cw = x11::clamp_to<uint32_t>(filter.capture_rect.width * s);
  const uint32_t ch = x11::clamp_to<uint32_t>(filter.capture_rect.height * s);
  const bool much_smaller = cw * 1.4 < size.width && ch * 1.4 < size.height;
  if (cw >= 2 && ch >= 2 && !much_smaller) return PixelSize{cw, ch};
  return size;
}

std::optional<DisplayAtPoint> display_at_point(const ShareableContent& content, double x, double y) {
  if (content.displays.empty()) return std::nullopt;
  const DisplayInfo* found = &content.displays.front();
  for (const DisplayInfo& d : content.displays) {
    const double w = std::max<uint32_t>(d.width, 1);
    const double h = std::max<uint32_t>(d.height, 1);
    if (d.x <= x && x < d.x + w && d.y <= y && y < d.y + h) {
      found = &d;
      break;
    }
  }
  return DisplayAtPoint{
      CaptureRect{found->x, found->y, static_cast<double>(std::max<uint32_t>(found->width, 1)),
                  static_cast<double>(std::max<uint32_t>(found->height, 1))},
      PixelSize{std::max<uint32_t>(found->width, 2), std::max<uint32_t>(found->height, 2)}};
}

ContentFilter display_filter_excluding_own_windows(const DisplayInfo& display,
                                                   const ShareableContent& content) {
  auto bounds = [](const DisplayInfo& d) {
    return covering(CaptureRect{d.x, d.y, static_cast<double>(d.width), static_cast<double>(d.height)});
  };
  ContentFilter filter;
  filter.display = bounds(display);
  filter.leave_out = x11::LeaveOut::OwnWindows;
  // The screen spans every display.
  int64_t left = filter.display.x;
  int64_t top = filter.display.y;
  int64_t right = filter.display.right();
  int64_t bottom = filter.display.bottom();
  for (const DisplayInfo& d : content.displays) {
    const x11::PixelRect r = bounds(d);
    left = std::min<int64_t>(left, r.x);
    top = std::min<int64_t>(top, r.y);
    right = std::max(right, r.right());
    bottom = std::max(bottom, r.bottom());
  }
  filter.screen = covering(CaptureRect{static_cast<double>(left), static_cast<double>(top),
                                       static_cast<double>(right - left), static_cast<double>(bottom - top)});
  return filter;
}

StreamConfiguration stream_configuration(uint32_t width, uint32_t height) {
  StreamConfiguration config;
  config.width = std::max<uint32_t>(width, 2) & ~1u;
  config.height = std::max<uint32_t>(height, 2) & ~1u;
  return config;
}

// ---------------------------------------------------------------------------
// Session times

uint64_t TimeAnchor::stamp(uint64_t wall_ns, std::optional<double> pts) {
  std::lock_guard lock(mutex_);
  if (pts && !std::isfinite(*pts)) pts.reset();
  if (!mapping_) {
    const double p = pts.value_or(0.0);
    mapping_ = Mapping{p, wall_ns, p, wall_ns};
    return wall_ns;
  }
  Mapping& m = *mapping_;
  const uint64_t earliest = add_saturating(m.last_ns, kMinStepNs);
  if (!pts) {
    const uint64_t t = std::max(earliest, wall_ns);
    // Carry the sample time along by the time that passed, and anchor there,
    // so that a timed sample after this one continues smoothly.
    m.last_pts += static_cast<double>(t - m.last_ns) / 1e9;
    m.anchor_pts = m.last_pts;
    m.anchor_ns = t;
    m.last_ns = t;
    return t;
  }
  const double p = *pts;
  const bool went_back = p + 0.05 < m.last_pts;
  const bool jumped = p > m.last_pts + 2.0;
  const bool stalled = wall_ns > add_saturating(m.last_ns, kStallNs) && p <= m.last_pts + 0.05;
  uint64_t t;
  if (went_back || jumped || stalled) {
    t = std::max(earliest, wall_ns);
    m.anchor_pts = p;
    m.anchor_ns = t;
  } else {
    const uint64_t since_anchor = x11::clamp_to<uint64_t>(std::max(p - m.anchor_pts, 0.0) * 1e9);
    t = std::max(earliest, add_saturating(m.anchor_ns, since_anchor));
  }
  m.last_pts = p;
  m.last_ns = t;
  return t;
}

uint64_t session_time_ns(std::optional<double> pts, const SessionClock& clock, TimeAnchor& anchor) {
  return anchor.stamp(clock.t_ns(), pts);
}

// ---------------------------------------------------------------------------
// Window following

PixelSize follow_pixel_size(const CaptureRect& rect, double scale) {
  return PixelSize{std::max<uint32_t>(x11::round_to<uint32_t>(scale * rect.width), 2),
                   std::max<uint32_t>(x11::round_to<uint32_t>(scale * rect.height), 2)};
}

FollowStep follow_step(const CaptureRect& rect, PixelSize size, const CaptureRect& last_rect,
                       PixelSize last_size, bool window_alone) {
  auto differs = [](double a, double b) { return std::abs(a - b) > 0.5; };
  const bool resized = size != last_size;
  const bool moved = differs(rect.x, last_rect.x) || differs(rect.y, last_rect.y) ||
                     differs(rect.width, last_rect.width) || differs(rect.height, last_rect.height);
  if (!resized && !moved) return FollowStep::None;
  if (!resized && window_alone) return FollowStep::Move;
  return FollowStep::Reconfigure;
}

}  // namespace macos::screen

using macos::screen::ContentFilter;
using macos::screen::ContentFilterResult;
using macos::screen::PixelSize;
using macos::screen::StreamConfiguration;

// ---------------------------------------------------------------------------
// ScreenStream

struct ScreenStream::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false;  // start_capture ran
  bool stop = false;     // stop_capture ran
  ContentFilter filter;
  StreamConfiguration config;                 // the latest; read by the capture thread for every frame
  std::unique_ptr<x11::StreamSource> source;  // the capture thread's once it runs
  OutputHandler handler;                      // called on the capture thread only
  FrameWanted wanted;                         // likewise; none: every frame is read
};

namespace {

// What one frame reads under `config`.
x11::FrameShape frame_shape(const ContentFilter& filter, const StreamConfiguration& config) {
  x11::FrameShape shape;
  shape.width = config.width;
  shape.height = config.height;
  shape.cursor = config.shows_cursor;
  shape.area = filter.display;
  if (filter.window == 0 && config.source_rect) {
    const CaptureRect& r = *config.source_rect;
    shape.area = x11::PixelRect{x11::round_to<int32_t>(filter.display.x + r.x),
                                x11::round_to<int32_t>(filter.display.y + r.y),
                                x11::round_to<uint32_t>(r.width), x11::round_to<uint32_t>(r.height)};
  }
  return shape;
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

CaptureResult<std::shared_ptr<ScreenStream>> ScreenStream::create(const ContentFilter& filter,
                                                                  StreamConfiguration config) {
  x11::StreamTarget target;
  target.screen = filter.screen;
  target.window = filter.window;
  target.window_rect = macos::screen::covering(filter.window_rect);
  target.leave_out = filter.leave_out;
  target.owner_pid = filter.owner_pid;
  target.keep = filter.keep_window;
  auto source = x11::StreamSource::open(target, config.queue_depth);
  if (!source)
    return std::unexpected(CaptureError::encoder("failed to start screen capture: " + source.error()));
  auto shared = std::make_shared<Shared>();
  shared->filter = filter;
  shared->config = config;
  shared->source = std::move(*source);
  return std::shared_ptr<ScreenStream>(new ScreenStream(std::move(shared)));
}

ScreenStream::ScreenStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ScreenStream::~ScreenStream() { (void)stop_capture(); }

CaptureResult<> ScreenStream::start_capture(OutputHandler handler, FrameWanted wanted) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->started) {
      return std::unexpected(CaptureError::encoder("failed to start screen capture: the stream ran before"));
    }
    shared_->started = true;
    shared_->handler = std::move(handler);
    shared_->wanted = std::move(wanted);
  }
  try {
    thread_ = std::thread([shared = shared_] { run(shared); });
  } catch (const std::system_error& e) {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->handler = nullptr;
    return std::unexpected(CaptureError::encoder(
        "failed to start screen capture: cannot start the capture thread (" + e.code().message() + ")"));
  }
  return {};
}

CaptureResult<> ScreenStream::update_configuration(StreamConfiguration config) {
  if (config.width < 2 || config.height < 2) {
    return std::unexpected(CaptureError::encoder("invalid stream size"));
  }
  std::lock_guard lock(shared_->mutex);
  shared_->config = config;
  return {};
}

CaptureResult<> ScreenStream::stop_capture() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) {
    // From the output handler itself the thread cannot be waited for; it
    // ends as soon as the handler returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  return {};
}

bool ScreenStream::capturing() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started && !shared_->stop;
}

void ScreenStream::run(const std::shared_ptr<Shared>& shared) {
  name_this_thread("orvel-screen");
  // The handler (and the sink it holds) goes with the thread, also when the
  // thread was left to end on its own.
  struct DropHandler {
    Shared& shared;
    ~DropHandler() { OutputHandler dropped = std::move(shared.handler); }
  } drop_handler{*shared};
  try {
    auto next = std::chrono::steady_clock::now();
    while (true) {
      StreamConfiguration config;
      {
        std::unique_lock lock(shared->mutex);
        if (shared->wake.wait_until(lock, next, [&] { return shared->stop; })) return;
        config = shared->config;
      }
      if (!shared->wanted || shared->wanted()) {
        auto frame = shared->source->grab(frame_shape(shared->filter, config));
        if (!frame) {
          std::fprintf(stderr, "screen stream stopped: %s\n", frame.error().c_str());
          return;
        }
        if (*frame) shared->handler(std::move(**frame));
      }
      next += config.minimum_frame_interval;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen stream stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "screen stream stopped\n");
  }
}

namespace {

// The session's frame sink, called for one frame at a time. A sink that threw
// counts as broken, like a poisoned lock: later frames are dropped.
struct SharedFrameSink {
  std::mutex mutex;
  FrameSink sink;
  bool broken = false;
};

// What the follower thread works with.
struct FollowContext {
  x11::PixelRect display;                // the display's bounds
  std::shared_ptr<ScreenStream> stream;  // the stream it reconfigures
  uint32_t window = 0;
  double scale = 1.0;
  PixelSize size;  // the stream's size when it started
  int32_t owner_pid = 0;
  bool window_alone = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// MacScreenCapturer

MacScreenCapturer::MacScreenCapturer(SessionClock clock, bool include_menu_bar, bool exclude_own_windows,
                                     bool window_alone)
    : clock_(clock),
      flags_{include_menu_bar, exclude_own_windows, window_alone, !include_menu_bar},
      state_(std::make_shared<CaptureState>()) {}

MacScreenCapturer::~MacScreenCapturer() { (void)stop(); }

void MacScreenCapturer::set_capture_state(const CaptureRect& rect) {
  std::lock_guard lock(state_->mutex);
  state_->rect = rect;
}

std::optional<CaptureRect> MacScreenCapturer::capture_rect() const {
  std::lock_guard lock(state_->mutex);
  return state_->rect;
}

CaptureResult<> MacScreenCapturer::start(LiveSource source, FrameSink frames, EventSink events) {
  using namespace macos::screen;
  const auto* window = source.get_if<LiveSource::Window>();
  auto content = window ? take_content_knowing(window->id) : take_prefetched_content();
  if (!content) return std::unexpected(content.error());
  auto filter = build_content_filter(source, *content, flags_);
  if (!filter) return std::unexpected(filter.error());
  set_capture_state(filter->capture_rect);
  const PixelSize size = refine_stream_size(*filter, PixelSize{filter->pixel_width, filter->pixel_height});

  StreamConfiguration config = stream_configuration(size.width, size.height);
  if (filter->mode == FilterMode::SourceRect) config.source_rect = filter->source_rect;
  auto stream = ScreenStream::create(filter->filter, config);
  if (!stream) return std::unexpected(stream.error());

  // The frame output handler: stamps each frame on arrival with the session
  // clock (the X server gives frames no time of their own) and hands it to
  // the sink, the anchor's lock always before the sink's.
  auto sink = std::make_shared<SharedFrameSink>();
  sink->sink = std::move(frames);
  auto output = [anchor = std::make_shared<TimeAnchor>(), sink = std::move(sink),
                 clock = clock_](VideoFrame frame) {
    if (frame.width < 2 || frame.height < 2) return;
    const uint64_t t = session_time_ns(std::nullopt, clock, *anchor);
    std::lock_guard lock(sink->mutex);
    if (sink->broken) return;
    frame.t_ns = t;
    try {
      sink->sink(std::move(frame));
    } catch (...) {
      sink->broken = true;
    }
  };
  ScreenStream::FrameWanted wanted;
  if (frame_due_) {
    // A frame is stamped when it arrives, never before it was read: one read
    // once the time has come is always due, and one read earlier may not be.
    wanted = [due = frame_due_, clock = clock_] {
      const uint64_t at = due->load();
      return at == 0 || clock.t_ns() >= at;
    };
  }
  // The sound starts first and is flowing when the first frame is read: a
  // take's sound then covers its movie from the start, however long the
  // sound server takes to answer on a busy machine.
  if (auto audio = start_system_audio(); !audio) return audio;
  if (auto started = (*stream)->start_capture(std::move(output), std::move(wanted)); !started) {
    if (audio_) audio_->stop();
    return started;
  }
  if (events_) {
    events = nullptr;  // the attached monitor keeps its own sink
  } else {
    (void)attach_events(std::move(events));
  }
  if (window) {
    start_follower(window->id, *filter, size, *stream);
  } else {
    stop_follower();
  }
  if (video_) (void)video_->stop_capture();
  video_ = std::move(*stream);
  return {};
}

CaptureResult<> MacScreenCapturer::start_system_audio() {
  if (!audio_sink_) return {};
  if (!audio_) audio_ = std::make_unique<PulseMonitorStream>(clock_);
  return audio_->start_or_fall_back(audio_sink_, audio_app_);
}

void MacScreenCapturer::start_follower(uint32_t window, const ContentFilterResult& filter, PixelSize size,
                                       const std::shared_ptr<ScreenStream>& stream) {
  stop_follower();
  const double s = filter.filter.point_pixel_scale;
  FollowContext context{filter.filter.display,
                        stream,
                        window,
                        std::isfinite(s) && s >= 1 ? s : 2.0,
                        size,
                        filter.filter.owner_pid,
                        flags_.window_alone};
  auto follow = [context = std::move(context), state = state_](std::stop_token stop) {
    using namespace macos::screen;
    name_this_thread("orvel-win-size");
    try {
      std::mutex mutex;
      std::condition_variable_any never;
      CaptureRect last_rect{};
      PixelSize last_size = context.size;
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(mutex);
          never.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
        }
        if (stop.stop_requested()) return;
        const std::optional<WindowBounds> bounds = window_bounds(context.window);
        if (!bounds) continue;  // not on screen (closed, minimised): keep what was
        CaptureRect rect{bounds->x, bounds->y, bounds->width, bounds->height};
        if (!context.window_alone) {
          auto conn = x11::Connection::shared();
          if (!conn) continue;
          rect = x11::app_capture_region(*conn, rect, context.owner_pid, context.display);
        }
        const PixelSize size = follow_pixel_size(rect, context.scale);
        const FollowStep step = follow_step(rect, size, last_rect, last_size, context.window_alone);
        if (step == FollowStep::None) continue;
        if (step == FollowStep::Reconfigure) {
          StreamConfiguration config = stream_configuration(size.width, size.height);
          if (!context.window_alone) {
            config.source_rect =
                CaptureRect{std::max(rect.x - context.display.x, 0.0),
                            std::max(rect.y - context.display.y, 0.0), rect.width, rect.height};
          }
          if (!context.stream->update_configuration(config)) continue;  // tried again at the next poll
          last_size = size;
        }
        std::lock_guard lock(state->mutex);
        state->rect = rect;
        last_rect = rect;
      }
    } catch (...) {
      // The capture goes on without a follower.
    }
  };
  try {
    follower_ = std::jthread(std::move(follow));
  } catch (const std::system_error&) {
    // Without a thread the capture runs without a follower.
  }
}

void MacScreenCapturer::stop_follower() {
  if (!follower_.joinable()) return;
  follower_.request_stop();
  follower_.join();
  follower_ = std::jthread();
}

CaptureResult<> MacScreenCapturer::stop() {
  stop_follower();
  // The producer waits for a delivery in progress; nothing here holds the
  // lock its sink takes.
  if (audio_) audio_->stop();
  if (video_) {
    auto stopped = video_->stop_capture();
    video_.reset();
    if (!stopped) return stopped;
  }
  if (events_) {
    events_->stop();
    events_.reset();
  }
  return {};
}

CaptureResult<> MacScreenCapturer::warmup() {
  if (macos::screen::prefetch_is_fresh()) return {};
  auto content = macos::screen::fetch_shareable_content();
  if (!content) return std::unexpected(content.error());
  macos::screen::store_prefetched_content(std::move(*content));
  return {};
}

bool MacScreenCapturer::spawn_warmup() {
  try {
    std::thread([] {
      name_this_thread("orvel-sck-warmup");
      try {
        (void)warmup();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void MacScreenCapturer::set_audio_app(std::optional<std::string> app) {
  if (app && app->empty()) app.reset();
  audio_app_ = std::move(app);
}

bool MacScreenCapturer::system_audio_lost() const { return audio_ && audio_->server_lost(); }

void MacScreenCapturer::set_frame_due(std::shared_ptr<const std::atomic<uint64_t>> due) {
  frame_due_ = std::move(due);
}

void MacScreenCapturer::set_audio_sink(AudioSink sink) { audio_sink_ = share_audio_sink(std::move(sink)); }

CaptureResult<> MacScreenCapturer::start_audio_only(const LiveSource& source) {
  auto content = macos::screen::take_prefetched_content();
  if (!content) return std::unexpected(content.error());
  // Only the rectangle of the filter is used: it becomes the capture state.
  auto filter = macos::screen::build_content_filter(source, *content, flags_);
  if (!filter) return std::unexpected(filter.error());
  set_capture_state(filter->capture_rect);
  if (content->displays.empty()) {
    return std::unexpected(
        CaptureError::target_unavailable("no display is available for system audio capture"));
  }
  return start_system_audio();
}

CaptureResult<> MacScreenCapturer::attach_events(EventSink sink) {
  if (events_) return {};
  const TargetFilter filter{target_pid_.has_value() && *target_pid_ >= 1, target_pid_.value_or(0)};
  events_ = std::make_unique<EventMonitor>(spawn_event_monitor(clock_.start(), std::move(sink), filter));
  return {};
}

void MacScreenCapturer::set_target_pid(std::optional<int32_t> pid) { target_pid_ = pid; }

std::optional<std::string_view> MacScreenCapturer::event_warning() const {
  return events_ ? events_->warning() : std::nullopt;
}

}  // namespace orvel_capture
