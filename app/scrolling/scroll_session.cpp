#include "app/scrolling/scroll_session.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "app/diag.hpp"
#include "capture/windows.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_app::screenshot {

namespace {

using orvel_capture::CaptureResult;
using orvel_capture::LiveSource;
using orvel_capture::StillImage;
using scrolling::PushOutcome;
using std::chrono::milliseconds;

// Every capture of a scrolling session: the area as the screen shows it,
// without the application's own windows (its bar and preview sit on top).
constexpr orvel_capture::macos::snapshot::StillOptions kStillOptions{
    .include_menu_bar = true, .exclude_own_windows = true, .window_alone = false};

// The wheel as the user turns it: XInput2 raw button events on the root, on
// a connection of its own. Every client may read them whatever window has
// the focus, and listening never alters or delays the input.
class WheelWatch {
 public:
  // A watch that listens, or null where the server has no XInput2.
  static std::unique_ptr<WheelWatch> start() {
    auto watch = std::unique_ptr<WheelWatch>(new WheelWatch());
    std::promise<bool> listening;
    std::future<bool> listens = listening.get_future();
    watch->thread_ = std::jthread(
        [w = watch.get(), p = std::move(listening)](std::stop_token stop) mutable { w->run(stop, p); });
    // Notches turned before the selection took effect would go unseen.
    if (listens.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !listens.get())
      return nullptr;
    return watch;
  }

  int64_t take(bool horizontal) { return (horizontal ? horizontal_ : vertical_).exchange(0); }

 private:
  WheelWatch() = default;

  void run(const std::stop_token& stop, std::promise<bool>& listening) {
    auto opened = orvel_capture::x11::Connection::open();
    if (!opened || !(*opened)->extensions().xinput2) {
      listening.set_value(false);
      return;
    }
    const std::shared_ptr<orvel_capture::x11::Connection> conn = std::move(*opened);
    xcb_connection_t* c = conn->xcb();
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, conn->root(), 1, &mask.head));
    const bool selected = error == nullptr;
    std::free(error);
    listening.set_value(selected);
    if (!selected) return;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    const uint8_t opcode = xi ? xi->major_opcode : 0;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!stop.stop_requested() && !conn->broken()) {
      poll(&fd, 1, 50);
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC && ge->extension == opcode &&
            ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
          // Buttons 4 and 5 turn the wheel up and down, 6 and 7 left and right.
          switch (reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event)->detail) {
            case 4:
              --vertical_;
              break;
            case 5:
              ++vertical_;
              break;
            case 6:
              --horizontal_;
              break;
            case 7:
              ++horizontal_;
              break;
            default:
              break;
          }
        }
        std::free(event);
      }
    }
  }

  std::atomic<int64_t> vertical_{0};    // notches down less notches up, not yet taken
  std::atomic<int64_t> horizontal_{0};  // notches right less notches left, not yet taken
  std::jthread thread_;                 // last: it stops before the counts go
};

class X11ScrollHost final : public ScrollHost {
 public:
  bool can_drive_scrolling() override {
    auto conn = orvel_capture::x11::Connection::shared();
    return conn && conn->extensions().xtest;
  }

  CaptureResult<StillImage> capture(const LiveSource& area) override {
    return orvel_capture::macos::snapshot::capture_still(area, kStillOptions);
  }

  CaptureResult<StillImage> capture_reusing(const LiveSource& area, std::vector<uint8_t> recycled) override {
    return orvel_capture::macos::snapshot::capture_still(area, kStillOptions, std::move(recycled));
  }

  CaptureResult<std::optional<StillImage>> capture_if_changed(const LiveSource& area,
                                                              const StillImage& previous,
                                                              std::vector<uint8_t>& recycled) override {
    return orvel_capture::macos::snapshot::capture_still_if_changed(area, kStillOptions, previous, recycled);
  }

  // XFixes counts hides per client and drops them when the client goes
  // away, so the show goes to the very connection that hid.
  void hide_pointer() override {
    auto conn = orvel_capture::x11::Connection::shared();
    if (!conn || !conn->extensions().xfixes) return;
    xcb_xfixes_hide_cursor(conn->xcb(), conn->root());
    conn->sync();
    std::lock_guard lock(mutex_);
    hidden_on_.push_back(std::move(conn));
  }

  void show_pointer() override {
    std::shared_ptr<orvel_capture::x11::Connection> conn;
    {
      std::lock_guard lock(mutex_);
      if (hidden_on_.empty()) return;
      conn = std::move(hidden_on_.back());
      hidden_on_.pop_back();
    }
    if (conn->broken()) return;
    xcb_xfixes_show_cursor(conn->xcb(), conn->root());
    conn->sync();
    conn->discard_events();
  }

  std::optional<orvel_capture::ScrollTarget> focus_target(double x, double y) override {
    return orvel_capture::focus_scroll_target(std::nullopt, x, y, false);
  }

  int32_t remembered_target_pid() override { return orvel_capture::last_scroll_target_pid(); }

  std::optional<std::string> bundle_id(int32_t pid) override { return orvel_capture::app_bundle_id(pid); }

  void activate(int32_t pid) override { orvel_capture::activate_app(pid); }

  void move_pointer(double x, double y) override {
    auto conn = orvel_capture::x11::Connection::shared();
    if (!conn) return;
    xcb_warp_pointer(conn->xcb(), XCB_WINDOW_NONE, conn->root(), 0, 0, 0, 0,
                     orvel_capture::x11::clamp_to<int16_t>(std::floor(x)),
                     orvel_capture::x11::clamp_to<int16_t>(std::floor(y)));
    conn->sync();
  }

  void scroll_step(bool horizontal) override { orvel_capture::post_scroll_lines(1, 3, true, horizontal); }

  bool scroll_lines(uint32_t lines, bool towards_end, bool horizontal) override {
    if (lines == 0) return true;
    orvel_capture::post_scroll_lines(1, lines, towards_end, horizontal);
    return true;
  }

  bool watch_wheel() override {
    std::lock_guard lock(mutex_);
    if (!wheel_) wheel_ = WheelWatch::start();
    return wheel_ != nullptr;
  }

  void stop_watching_wheel() override {
    std::unique_ptr<WheelWatch> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(wheel_);
  }

  int64_t take_wheel_notches(bool horizontal) override {
    std::lock_guard lock(mutex_);
    return wheel_ ? wheel_->take(horizontal) : 0;
  }

  void sleep(milliseconds duration) override { std::this_thread::sleep_for(duration); }

  void log(std::string_view line) override { diag::log(line); }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<orvel_capture::x11::Connection>> hidden_on_;  // one entry per unshown hide
  std::unique_ptr<WheelWatch> wheel_;  // while a manual run follows the user's wheel
};

std::string optional_text(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "none"; }
std::string optional_text(const std::optional<std::string>& v) { return v ? *v : "none"; }

// Whether `frame` differs from the first frame (the top of the stitched
// `image`, upright) only inside a spot, or not at all: a caret that blinks,
// a clock, a spinner. A page that scrolls changes most of its width and
// height.
bool changed_in_a_spot(const orvel_capture::StillImage& frame, const std::vector<uint8_t>& image,
                       bool horizontal) {
  const uint32_t w = frame.width, h = frame.height;
  const size_t bytes = size_t{w} * h * 4;
  if (frame.bgra.size() < bytes || image.size() < bytes) return false;
  uint32_t left = w, right = 0, top = h, bottom = 0;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* a = frame.bgra.data() + size_t{y} * w * 4;
    for (uint32_t x = 0; x < w; ++x, a += 4) {
      const uint8_t* b = image.data() + (horizontal ? size_t{x} * h + y : size_t{y} * w + x) * 4;
      const int d = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
      if (d <= 16) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < left) return true;
  return (right - left + 1) * 2 < w && (bottom - top + 1) * 2 < h;
}

}  // namespace

std::string_view scroll_mode_word(ScrollMode mode) { return mode == ScrollMode::Manual ? "Manual" : "Auto"; }

std::shared_ptr<ScrollHost> x11_scroll_host() {
  // One host for the process, so a hide and its show always meet.
  static const std::shared_ptr<ScrollHost> host = std::make_shared<X11ScrollHost>();
  return host;
}

uint32_t ScrollCaptureSession::clamp_cap(uint32_t max_px) { return std::clamp(max_px, kMinCap, kMaxCap); }

ScrollCaptureSession::ScrollCaptureSession(const ScrollCaptureRequest& request,
                                           std::shared_ptr<ScrollHost> host)
    : host_(std::move(host)),
      source_(LiveSource::Area{request.area.x, request.area.y, request.area.width, request.area.height}),
      area_(request.area),
      stop_(request.stop),
      preview_(request.preview),
      cap_(clamp_cap(request.max_px)),
      horizontal_(request.horizontal),
      mode_(request.mode) {}

ScrollCaptureSession::ScrollCaptureSession(ScrollCaptureSession&& other) noexcept
    : host_(std::move(other.host_)),
      target_pid_(other.target_pid_),
      target_window_(other.target_window_),
      target_bundle_(std::move(other.target_bundle_)),
      inject_x_(other.inject_x_),
      inject_y_(other.inject_y_),
      stitcher_(std::move(other.stitcher_)),
      source_(std::move(other.source_)),
      area_(other.area_),
      stop_(std::move(other.stop_)),
      preview_(std::move(other.preview_)),
      cap_(other.cap_),
      horizontal_(other.horizontal_),
      mode_(other.mode_),
      frame_width_(other.frame_width_),
      frame_height_(other.frame_height_),
      pointer_hidden_(std::exchange(other.pointer_hidden_, false)),
      spare_buffers_(std::move(other.spare_buffers_)) {}

ScrollCaptureSession::~ScrollCaptureSession() { end(); }

void ScrollCaptureSession::end() {
  if (pointer_hidden_ && host_) host_->show_pointer();
  pointer_hidden_ = false;
}

ScreenshotResult<ScrollCaptureSession> ScrollCaptureSession::begin(ScrollCaptureRequest request) {
  return begin(std::move(request), x11_scroll_host());
}

ScreenshotResult<ScrollCaptureSession> ScrollCaptureSession::begin(ScrollCaptureRequest request,
                                                                   std::shared_ptr<ScrollHost> host) {
  if (!host) host = x11_scroll_host();
  const ScrollArea& a = request.area;
  host->log(fmt::format("scroll.session: begin area=({}, {}, {}, {}) max_px={} mode={}", a.x, a.y, a.width,
                        a.height, request.max_px, scroll_mode_word(request.mode)));
  if (!host->can_drive_scrolling()) return std::unexpected(ScreenshotError::accessibility_required());
  // A stop that came before the first frame is the user's Done or Stop
  // pressed while the target was still being focused: the run still ends in
  // a shot of what the area shows, and `run` returns at its first check.
  // Cancel never reaches here as a stop: the bar drops the run's result.

  ScrollCaptureSession session(request, std::move(host));
  ScrollHost& h = *session.host_;
  auto first = h.capture(session.source_);
  if (!first) return std::unexpected(ScreenshotError::capture(std::move(first.error())));
  if (first->width == 0 || first->height == 0)
    return std::unexpected(ScreenshotError::encode("empty first frame"));
  session.frame_width_ = first->width;
  session.frame_height_ = first->height;

  // A manual run leaves the pointer to the user, who scrolls with it and
  // presses Done: hidden or moved away, it would not be where they look.
  const bool manual = session.mode_ == ScrollMode::Manual;
  if (!manual) {
    h.hide_pointer();
    session.pointer_hidden_ = true;
  }

  session.inject_x_ = first->rect.x + first->rect.width / 2.0;
  session.inject_y_ = first->rect.y + first->rect.height / 2.0;
  if (auto target = h.focus_target(session.inject_x_, session.inject_y_)) {
    session.target_pid_ = target->pid;
    session.target_window_ = target->window_id;
    session.target_bundle_ = h.bundle_id(target->pid);
  }
  h.log(fmt::format("scroll.session: target pid={} window={} bundle={} inject=({:.0f},{:.0f})",
                    optional_text(session.target_pid_), session.target_window_,
                    optional_text(session.target_bundle_), session.inject_x_, session.inject_y_));

  // Wheel steps land under the pointer, so it has to sit on the content.
  if (!manual) h.move_pointer(session.inject_x_, session.inject_y_);
  if (const int32_t pid = h.remembered_target_pid(); pid >= 1) h.activate(pid);

  const scrolling::ScrollAxis axis =
      session.horizontal_ ? scrolling::ScrollAxis::Horizontal : scrolling::ScrollAxis::Vertical;
  auto stitcher =
      session.horizontal_
          ? scrolling::Stitcher::create(scrolling::transpose_bgra(first->bgra, first->width, first->height),
                                        first->height, first->width, session.cap_, axis)
          : scrolling::Stitcher::create(first->bgra, first->width, first->height, session.cap_, axis);
  if (!stitcher) return std::unexpected(ScreenshotError::encode(std::move(stitcher.error().message)));
  session.stitcher_.emplace(std::move(*stitcher));
  session.give_back(std::move(first->bgra));
  session.stitcher_->publish_preview(session.preview_);
  return session;
}

bool ScrollCaptureSession::stop_requested() const { return stop_ && stop_->load(); }

bool ScrollCaptureSession::same_size_as_first(const StillImage& frame) const {
  return frame.width == frame_width_ && frame.height == frame_height_;
}

PushOutcome ScrollCaptureSession::push(StillImage&& frame, int64_t lines_asked) {
  if (!horizontal_) {
    const PushOutcome outcome = stitcher_->push_recycling(frame.bgra, lines_asked);
    give_back(std::move(frame.bgra));
    return outcome;
  }
  std::vector<uint8_t> upright = take_buffer();
  scrolling::transpose_bgra(frame.bgra, frame.width, frame.height, upright);
  give_back(std::move(frame.bgra));
  const PushOutcome outcome = stitcher_->push_recycling(upright, lines_asked);
  give_back(std::move(upright));
  return outcome;
}

// Two buffers cover a step (the settling pair); the third holds what the
// stitcher hands back while the next step's first still is written.
constexpr size_t kSpareBuffers = 3;

CaptureResult<StillImage> ScrollCaptureSession::capture_area() {
  return host_->capture_reusing(source_, take_buffer());
}

std::vector<uint8_t> ScrollCaptureSession::take_buffer() {
  if (spare_buffers_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spare_buffers_.back());
  spare_buffers_.pop_back();
  return buffer;
}

void ScrollCaptureSession::give_back(std::vector<uint8_t>&& buffer) {
  if (buffer.capacity() == 0 || spare_buffers_.size() >= kSpareBuffers) return;
  spare_buffers_.push_back(std::move(buffer));
}

ScreenshotResult<std::optional<StillImage>> ScrollCaptureSession::settle(bool heed_stop) {
  std::optional<StillImage> previous;
  milliseconds wait = kFirstSettleWait;
  for (uint32_t attempt = 1; attempt <= kSettleCaptures; ++attempt) {
    if (heed_stop && stop_requested()) return std::optional<StillImage>{};
    if (!previous) {
      auto frame = capture_area();
      if (!frame) return std::unexpected(ScreenshotError::capture(std::move(frame.error())));
      if (!same_size_as_first(*frame)) return std::optional<StillImage>{};
      if (attempt == kSettleCaptures) return std::optional<StillImage>{std::move(*frame)};
      previous = std::move(*frame);
    } else {
      std::vector<uint8_t> buffer = take_buffer();
      auto frame = host_->capture_if_changed(source_, *previous, buffer);
      if (!frame) return std::unexpected(ScreenshotError::capture(std::move(frame.error())));
      give_back(std::move(buffer));
      // The same picture twice: the page holds still.
      if (!*frame) return previous;
      if (!same_size_as_first(**frame)) return std::optional<StillImage>{};
      give_back(std::move(previous->bgra));
      if (attempt == kSettleCaptures) return std::optional<StillImage>{std::move(**frame)};
      previous = std::move(**frame);
    }
    host_->sleep(wait);
    wait = std::min(wait + wait / 2, kLongestSettleWait);
  }
  return std::optional<StillImage>{};  // not reached: the last attempt returns its frame
}

ScreenshotResult<StitchedShot> ScrollCaptureSession::run() && {
  // The session ends with this call whatever happens: a local owns it now.
  ScrollCaptureSession self(std::move(*this));
  auto result = self.mode_ == ScrollMode::Manual ? self.run_manual() : self.run_auto();
  if (result) self.reactivate_target();
  self.end();
  return result;
}

void ScrollCaptureSession::reactivate_target() {
  if (const int32_t pid = host_->remembered_target_pid(); pid >= 1) host_->activate(pid);
}

ScreenshotResult<bool> ScrollCaptureSession::rewind() {
  const int64_t owed = stitcher_->lines_since_reference();
  if (owed <= 0 || owed > int64_t{kLinesPerStep} * kHorizontalStepLimit) return false;
  if (!host_->scroll_lines(static_cast<uint32_t>(owed), false, horizontal_)) return false;
  stitcher_->rewound();
  host_->sleep(kAfterScroll);
  auto settled = settle();
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (!*settled) return false;
  const PushOutcome outcome = push(std::move(**settled), 0);
  host_->log(
      fmt::format("scroll.session: rewound {} lines: {}", owed, scrolling::outcome_word(outcome.kind)));
  // Back where the last frame was: the page shows it again, or still
  // content only changed (NoMotion), or it did not go all the way back and
  // what it shows was placed.
  return outcome.kind == PushOutcome::Kind::Identical || outcome.kind == PushOutcome::Kind::NoMotion ||
         outcome.kind == PushOutcome::Kind::Appended;
}

ScreenshotResult<StitchedShot> ScrollCaptureSession::run_auto() {
  const uint32_t step_limit = horizontal_ ? kHorizontalStepLimit : kVerticalStepLimit;
  std::string_view reason = "max_frames";
  uint32_t steps = 0;
  uint32_t misses = 0;
  uint32_t lines_unpushed = 0;  // wheel lines posted since the last push
  // After a frame that could not be placed the page is scrolled back and
  // advanced a line at a time, so that every frame overlaps the last by
  // nearly all of it, until something is appended again.
  bool careful = false;
  bool stopped_early = false;
  // Rows appended since a frame could not be placed with certainty (or
  // seemed to move onto rows just like the last). Until a whole frame's
  // worth of new rows came after it, a page that stops moving may only look
  // still: its rows repeat, and a step lands on pixels just like the last
  // ones. Misses then end the image there, and it says so, rather than pass
  // for the page's end.
  bool in_doubt = false;
  uint64_t rows_since_doubt = 0;
  // Whether the area ever showed more than a spot changed: a run whose
  // frames never did never moved the page, whatever the placement made of
  // them, and ends no image early.
  bool moved = false;
  host_->sleep(kStartDelay);
  for (;;) {
    if (stop_requested()) {
      reason = "cancelled";
      break;
    }
    if (careful && host_->scroll_lines(1, true, horizontal_)) {
      lines_unpushed += 1;
    } else {
      host_->scroll_step(horizontal_);
      lines_unpushed += kLinesPerStep;
    }
    ++steps;
    host_->sleep(kAfterScroll);

    auto settled = settle();
    if (!settled) return std::unexpected(std::move(settled.error()));
    bool miss = true;
    if (*settled) {
      moved = moved || stitcher_->current_height() > stitcher_->frame_height() ||
              !changed_in_a_spot(**settled, stitcher_->image(), horizontal_);
      const PushOutcome outcome = push(std::move(**settled), std::exchange(lines_unpushed, 0));
      if (outcome.kind == PushOutcome::Kind::Full) {
        host_->log("scroll.session: Full (height cap)");
        reason = "full";
        break;
      }
      if (outcome.kind == PushOutcome::Kind::Appended) {
        stitcher_->publish_preview(preview_);
        host_->log(fmt::format("scroll.session: Appended delta_px={}", outcome.appended_rows));
        if (in_doubt) {
          rows_since_doubt += outcome.appended_rows;
          if (rows_since_doubt >= stitcher_->frame_height()) in_doubt = false;
        }
        misses = 0;
        miss = false;
        careful = false;
      } else {
        host_->log(fmt::format("scroll.session: no progress {}", scrolling::outcome_word(outcome.kind)));
        // Moved, by the look of it, onto rows just like the last ones: from
        // here on a page that seems to stop may only repeat.
        if (outcome.kind == PushOutcome::Kind::NoMotion && stitcher_->last_push_looked_repeated()) {
          in_doubt = true;
          rows_since_doubt = 0;
        }
      }
      // The page moved, but not so that its new rows can be placed: going
      // on would only move it further from the last frame. One more try
      // from there in single lines; after that the image ends here.
      if (outcome.kind == PushOutcome::Kind::Unmatched || outcome.kind == PushOutcome::Kind::Ambiguous) {
        bool retried = false;
        if (!careful) {
          auto back = rewind();
          if (!back) return std::unexpected(std::move(back.error()));
          retried = *back;
        }
        if (!retried) {
          host_->log(fmt::format("scroll.session: stop unplaced after frame={}", steps));
          reason = "unplaced";
          stopped_early = true;
          break;
        }
        careful = true;
        miss = false;
        in_doubt = true;
        rows_since_doubt = 0;
      }
    }
    if (miss) {
      if (misses > kMissesBeforeStop) {
        if (in_doubt) {
          host_->log(
              fmt::format("scroll.session: stop match_not_found after an uncertain frame, frame={}", steps));
          reason = "match_not_found_after_doubt";
          stopped_early = true;
          break;
        }
        host_->log(fmt::format("scroll.session: stop match_not_found after frame={}", steps));
        reason = "match_not_found";
        break;
      }
      ++misses;
    }
    host_->sleep(kBetweenSteps);
    if (steps >= step_limit) break;
  }
  StitchedShot shot = finish();
  shot.stopped_early = stopped_early && (moved || shot.grew);
  host_->log(fmt::format("scroll.session: auto done reason={} size={}x{} grew={}", reason, shot.width,
                         shot.height, shot.grew));
  return shot;
}

ScreenshotResult<StitchedShot> ScrollCaptureSession::run_manual() {
  if (!stop_) return std::unexpected(ScreenshotError::encode("manual scroll session requires ctl"));
  // The frames the user brings in since the image last grew could not be
  // placed: the image ends before what they saw, unless a later frame
  // overlaps the last one placed and carries on from there.
  std::optional<StitchedShot::EarlyEnd> lost;
  // Where the content repeats, the notches the user turned pick the
  // distance, as the steps an automatic run posts do.
  host_->watch_wheel();
  // Pushes what the area shows once it holds still; false when the loop ends.
  auto look = [&](bool heed_stop) -> ScreenshotResult<bool> {
    // Only a still picture is pushed: a window caught while it scrolls
    // shows its rows moved and the line coming in not drawn yet.
    auto frame = settle(heed_stop);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // Done pressed while settling, or a window that changed size under the
    // area: keep what was stitched.
    if (!*frame) return false;
    // Reaching the cap does not end a manual session: the user ends it.
    const PushOutcome outcome = push(std::move(**frame), host_->take_wheel_notches(horizontal_));
    switch (outcome.kind) {
      case PushOutcome::Kind::Appended:
        stitcher_->publish_preview(preview_);
        lost.reset();
        break;
      case PushOutcome::Kind::Unmatched:
        // A repeat seen before keeps its cause: the jump may only be the
        // page moving on past rows that could not be told apart.
        if (!lost) lost = StitchedShot::EarlyEnd::Jump;
        break;
      case PushOutcome::Kind::Ambiguous:
        lost = StitchedShot::EarlyEnd::Repeats;
        break;
      default:
        // Scrolled back, unmoved, or too small a step yet: nothing is lost.
        break;
    }
    return true;
  };
  bool resized = false;
  ScreenshotResult<bool> looked = true;
  for (;;) {
    host_->sleep(kManualPoll);
    if (stop_requested()) break;
    looked = look(true);
    if (!looked) break;
    if (!*looked) {
      resized = !stop_requested();
      break;
    }
  }
  // Done came, perhaps right after the user's last notch and before the
  // poll saw it: the area as it is now is the end of the page.
  if (looked && !resized) looked = look(false);
  host_->stop_watching_wheel();
  if (!looked) return std::unexpected(std::move(looked.error()));
  StitchedShot shot = finish();
  shot.stopped_early = lost.has_value();
  if (lost) shot.early_end = *lost;
  return shot;
}

StitchedShot ScrollCaptureSession::finish() {
  scrolling::Stitcher stitcher = std::move(*stitcher_);
  stitcher_.reset();
  // The page's last step may have moved it too little to append then.
  if (const PushOutcome last = stitcher.append_pending();
      last.kind == PushOutcome::Kind::Appended && mode_ == ScrollMode::Auto)
    host_->log(fmt::format("scroll.session: Appended delta_px={} (last step)", last.appended_rows));
  StitchedShot shot;
  shot.full = stitcher.full();
  shot.grew = stitcher.current_height() > stitcher.frame_height();
  const uint32_t width = stitcher.width();
  const uint32_t length = stitcher.current_height();
  std::vector<uint8_t> image = std::move(stitcher).take_image();
  if (horizontal_) {
    // The stitcher grew the transposed image downwards; turn it upright.
    shot.bgra = scrolling::transpose_bgra(image, width, length);
    shot.width = length;
    shot.height = width;
  } else {
    shot.bgra = std::move(image);
    shot.width = width;
    shot.height = length;
  }
  return shot;
}

}  // namespace orvel_app::screenshot
