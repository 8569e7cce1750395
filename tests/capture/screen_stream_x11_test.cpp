// Screen streams from a real X server: windows of known, changing colours
// are streamed and the delivered frames compared pixel by pixel; the timing
// rules and the size arithmetic are checked on their own.
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/screen_stream.hpp"
#include "capture/x11/exclusion.hpp"
#include "interfaces/hevc/hevc_encoder.h"
#include "x11_fixture.hpp"

namespace {

using glimara_test::NewWindow;
using glimara_test::X11Test;
using orvel_capture::AudioBlock;
using orvel_capture::CaptureError;
using orvel_capture::CaptureEvent;
using orvel_capture::CaptureRect;
using orvel_capture::ClockInstant;
using orvel_capture::LiveSource;
using orvel_capture::MacScreenCapturer;
using orvel_capture::ScreenStream;
using orvel_capture::SessionClock;
using orvel_capture::VideoFrame;
using namespace orvel_capture::macos::screen;
using namespace std::chrono_literals;

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// A frame as the test keeps it.
struct Seen {
  uint64_t t_ns = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool without_copy = false;     // handed over as a pixel buffer
  std::vector<uint32_t> probes;  // 0xAARRGGBB at the probe points
};

// Collects what a frame sink receives: every frame's time, size and probe
// pixels, and a full copy of the latest frame. Frames are dropped at once,
// as the recording session's sink does.
class Frames {
 public:
  explicit Frames(std::vector<std::pair<uint32_t, uint32_t>> probes = {})
      : state_(std::make_shared<State>()) {
    state_->probes = std::move(probes);
  }

  orvel_capture::FrameSink sink() const {
    return [state = state_](VideoFrame frame) { state->take(frame); };
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  size_t count() const { return seen().size(); }

  // Waits until `done(frames seen so far)` holds; false on timeout.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, timeout, [&] { return done(state_->seen); });
  }
  bool wait_for_count(size_t n, std::chrono::milliseconds timeout = 5s) const {
    return wait_until([n](const std::vector<Seen>& s) { return s.size() >= n; }, timeout);
  }
  // The next frame that arrives from now on.
  Seen next() const {
    const size_t have = count();
    EXPECT_TRUE(wait_for_count(have + 1));
    return seen().back();
  }
  // 0xAARRGGBB of the latest frame at (x, y).
  uint32_t last_pixel(uint32_t x, uint32_t y) const {
    std::lock_guard lock(state_->mutex);
    if (x >= state_->last_width || y >= state_->last_height) return 0;
    const uint8_t* p = &state_->last[(size_t{y} * state_->last_width + x) * 4];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, uint32_t>> probes;
    std::vector<Seen> seen;
    std::vector<uint8_t> last;  // packed BGRA of the latest frame
    uint32_t last_width = 0;
    uint32_t last_height = 0;

    void take(VideoFrame& frame) {
      const auto* buffer = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
      const uint8_t* pixels = buffer ? buffer->bgra : frame.data.data();
      const size_t stride =
          buffer && buffer->stride > 0 ? static_cast<size_t>(buffer->stride) : frame.width * 4u;
      Seen s{frame.t_ns, frame.width, frame.height, buffer != nullptr, {}};
      std::vector<uint8_t> copy(size_t{frame.width} * frame.height * 4);
      for (uint32_t y = 0; y < frame.height; ++y) {
        std::memcpy(&copy[size_t{y} * frame.width * 4], pixels + y * stride, size_t{frame.width} * 4);
      }
      for (auto [x, y] : probes) {
        const uint8_t* p =
            &copy[(size_t{std::min(y, frame.height - 1)} * frame.width + std::min(x, frame.width - 1)) * 4];
        s.probes.push_back(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
      }
      frame.reset();
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(s));
        last = std::move(copy);
        last_width = seen.back().width;
        last_height = seen.back().height;
      }
      arrived.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

orvel_capture::EventSink no_events() {
  return [](CaptureEvent) {};
}

class ScreenStreamTest : public X11Test {
 protected:
  void TearDown() override {
    for (xcb_window_t w : orvel_capture::x11::excluded_windows()) orvel_capture::x11::include_window(w);
    if (root_painted_) {
      const uint32_t none = XCB_BACK_PIXMAP_NONE;  // the server's own background again
      xcb_change_window_attributes(conn(), root(), XCB_CW_BACK_PIXMAP, &none);
      xcb_clear_area(conn(), 0, root(), 0, 0, 0, 0);
      sync();
    }
    X11Test::TearDown();
  }

  void paint(xcb_window_t window, uint32_t color) {
    xcb_change_window_attributes(conn(), window, XCB_CW_BACK_PIXEL, &color);
    xcb_clear_area(conn(), 0, window, 0, 0, 0, 0);
    sync();
  }
  // The desktop where no window is, until the test ends.
  void paint_root(uint32_t color) {
    root_painted_ = true;
    paint(root(), color);
  }
  void place(xcb_window_t window, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height};
    xcb_configure_window(
        conn(), window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        values);
    sync();
  }
  static bool wait_for_rect(const MacScreenCapturer& capturer, const CaptureRect& rect) {
    for (int i = 0; i < 200; ++i) {
      if (capturer.capture_rect() == rect) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  bool root_painted_ = false;
};

// ---------------------------------------------------------------------------
// Streams on the X server

TEST_F(ScreenStreamTest, DisplayStreamDeliversChangingContentAtItsRate) {
  const xcb_window_t w = create_window({.x = 100, .y = 100, .width = 200, .height = 100, .color = kRed});
  Frames frames({{150, 150}, {50, 50}});
  const SessionClock clock = SessionClock::starting_now();
  MacScreenCapturer capturer(clock, false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{0, 0, 1920, 1080}));

  ASSERT_TRUE(frames.wait_for_count(1));
  const size_t before = frames.count();
  const auto started = std::chrono::steady_clock::now();
  // Each colour stays at least a quarter of a second, and until a frame
  // shows it: a loaded machine streams slower but must keep streaming.
  for (uint32_t color : {kGreen, kBlue, kYellow}) {
    std::this_thread::sleep_for(250ms);
    paint(w, color);
    EXPECT_TRUE(frames.wait_until(
        [&](const std::vector<Seen>& s) { return !s.empty() && s.back().probes[0] == opaque(color); }));
  }
  std::this_thread::sleep_for(250ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(capturer.stop());
  const std::vector<Seen> seen = frames.seen();

  // About 60 a second and never more; how close it comes is the recording
  // benchmark's business.
  const double rate = static_cast<double>(seen.size() - before) / seconds;
  EXPECT_LE(rate, 62.0);

  std::vector<uint32_t> colors;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 1080u);
    EXPECT_TRUE(s.without_copy);
    if (i > 0) {
      EXPECT_GE(s.t_ns, seen[i - 1].t_ns + 1'000'000) << "frame " << i;
    }
    EXPECT_NE(s.probes[1], s.probes[0]) << "the desktop beside the window";
    if (colors.empty() || colors.back() != s.probes[0]) colors.push_back(s.probes[0]);
  }
  EXPECT_LE(seen.back().t_ns, clock.t_ns());
  EXPECT_EQ(colors, (std::vector<uint32_t>{opaque(kRed), opaque(kGreen), opaque(kBlue), opaque(kYellow)}));

  const size_t after_stop = frames.count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.count(), after_stop) << "no frame after stop";
}

TEST_F(ScreenStreamTest, FramesBeforeTheSinksDueTimeAreNotRead) {
  // A sink whose encoder keeps one frame in several tells when it wants the
  // next one: frames before that time are not read at all. Reading them left
  // the encoder of a busy machine less CPU time, and the sink drops them.
  constexpr uint64_t kWantedGapNs = 300'000'000;
  auto due = std::make_shared<std::atomic<uint64_t>>(0);
  Frames frames;
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  capturer.set_frame_due(due);
  ASSERT_TRUE(capturer.start(
      LiveSource::Area{0, 0, 64, 64},
      [due, inner = frames.sink()](VideoFrame frame) mutable {
        due->store(frame.t_ns + kWantedGapNs);
        inner(std::move(frame));
      },
      no_events()));
  ASSERT_TRUE(frames.wait_for_count(4, 20s));
  ASSERT_TRUE(capturer.stop());
  const std::vector<Seen> seen = frames.seen();
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].t_ns - seen[i - 1].t_ns, kWantedGapNs) << "frame " << i;
  }
}

TEST_F(ScreenStreamTest, AreaStreamsCropTheirRectangle) {
  create_window({.x = 100, .y = 100, .width = 50, .height = 50, .color = kRed});
  create_window({.x = 150, .y = 100, .width = 50, .height = 50, .color = kGreen});
  create_window({.x = 1890, .y = 100, .width = 30, .height = 50, .color = kBlue});
  struct Case {
    LiveSource::Area area;
    CaptureRect rect;
    uint32_t width, height;  // the frame: at least 2, even
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> pixels;
  };
  const Case cases[] = {
      {{120, 110, 61, 31}, {120, 110, 61, 31}, 60, 30, {{{0, 0}, kRed}, {{29, 29}, kRed}, {{30, 0}, kGreen}}},
      // Hanging over the right edge: clipped to the display.
      {{1900, 120, 100, 20}, {1900, 120, 20, 20}, 20, 20, {{{0, 0}, kBlue}, {{19, 19}, kBlue}}},
      // Width 0 counts as 1; the frame is still 2 wide, its second column black.
      {{125, 110, 0, 10}, {125, 110, 1, 10}, 2, 10, {{{0, 0}, kRed}, {{1, 0}, 0x000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                                    << c.area.height);
    Frames frames;
    MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
    ASSERT_TRUE(capturer.start(c.area, frames.sink(), no_events()));
    EXPECT_EQ(capturer.capture_rect(), c.rect);
    const Seen first = frames.next();
    EXPECT_EQ(first.width, c.width);
    EXPECT_EQ(first.height, c.height);
    for (const auto& [at, color] : c.pixels) EXPECT_EQ(frames.last_pixel(at.first, at.second), opaque(color));
    EXPECT_TRUE(capturer.stop());
  }
}

TEST_F(ScreenStreamTest, WindowStreamFollowsItsWindow) {
  const xcb_window_t w = create_window({.x = 200, .y = 150, .width = 300, .height = 200, .color = kBlue});
  Frames frames({{0, 0}, {299, 199}});
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, true);
  ASSERT_TRUE(capturer.start(LiveSource::Window{w}, frames.sink(), no_events()));
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{200, 150, 300, 200}));
  Seen s = frames.next();
  EXPECT_EQ(s.width, 300u);
  EXPECT_EQ(s.probes, (std::vector<uint32_t>{opaque(kBlue), opaque(kBlue)}));

  // Taken alone, a window shows its own contents, also where another covers it.
  const xcb_window_t cover = create_window({.x = 350, .y = 250, .width = 300, .height = 200, .color = kRed});
  frames.next();
  s = frames.next();
  EXPECT_EQ(s.probes, (std::vector<uint32_t>{opaque(kBlue), opaque(kBlue)}));
  destroy_window(cover);

  place(w, 600, 400, 300, 200);
  EXPECT_TRUE(wait_for_rect(capturer, CaptureRect{600, 400, 300, 200}));
  s = frames.next();
  EXPECT_EQ(s.width, 300u);
  EXPECT_EQ(s.probes, (std::vector<uint32_t>{opaque(kBlue), opaque(kBlue)}));

  place(w, 600, 400, 360, 240);
  EXPECT_TRUE(wait_for_rect(capturer, CaptureRect{600, 400, 360, 240}));
  EXPECT_TRUE(frames.wait_until([](const std::vector<Seen>& seen) { return seen.back().width == 360; }));
  s = frames.next();
  EXPECT_EQ(s.height, 240u);
  EXPECT_EQ(frames.last_pixel(359, 239), opaque(kBlue));
  EXPECT_TRUE(capturer.stop());
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{600, 400, 360, 240})) << "kept after stop";
}

TEST_F(ScreenStreamTest, ClosedWindowStopsItsFramesAndKeepsItsRectangle) {
  const xcb_window_t w = create_window({.x = 200, .y = 150, .width = 300, .height = 200, .color = kBlue});
  Frames frames;
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, true);
  ASSERT_TRUE(capturer.start(LiveSource::Window{w}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(2));
  destroy_window(w);
  // A frame grabbed before the close may still come, later on a loaded
  // machine; then none does.
  size_t after_close = frames.count();
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(300ms);
    if (frames.count() == after_close) break;
    after_close = frames.count();
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(frames.count(), after_close);
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{200, 150, 300, 200}));
  EXPECT_TRUE(capturer.stop());

  // A window that is gone before the start is refused.
  MacScreenCapturer again(SessionClock::starting_now(), false, false, true);
  auto started = again.start(LiveSource::Window{w}, frames.sink(), no_events());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "capture target unavailable: window id " + std::to_string(w) + " does not exist or is closed");
}

TEST_F(ScreenStreamTest, WindowThroughItsDisplayShowsOnlyItsApplication) {
  const int32_t pid = glimara_test::kOtherPid;
  const xcb_window_t w =
      create_window({.x = 500, .y = 400, .width = 200, .height = 100, .color = kBlue, .pid = pid});
  // Another application's window beside it, inside the recorded region.
  create_window({.x = 300, .y = 600, .width = 100, .height = 100, .color = kRed, .pid = pid + 1});
  Frames frames({{420, 420}, {170, 650}});  // frame coordinates: region (180, 0, 840, 780)
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Window{w}, frames.sink(), no_events()));
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{180, 0, 840, 780}));
  const Seen s = frames.next();
  EXPECT_EQ(s.width, 840u);
  EXPECT_EQ(s.height, 780u);
  EXPECT_EQ(s.probes[0], opaque(kBlue));
  EXPECT_NE(s.probes[1], opaque(kRed));
  EXPECT_TRUE(capturer.stop());
}

TEST_F(ScreenStreamTest, RegisteredOwnWindowsNeverShowAndStayOnScreen) {
  // Painted once, on a window without background: nothing could repaint it,
  // so green beneath the overlay can only come from kept contents.
  create_window({.x = 400, .y = 400, .width = 300, .height = 300, .color = kGreen, .paint_once = true});
  const xcb_window_t overlay =
      create_window({.x = 500, .y = 500, .width = 400, .height = 100, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(overlay);
  map_window(overlay);

  Frames frames({{550, 550}, {800, 550}, {450, 450}});
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(10));
  EXPECT_TRUE(is_viewable(overlay)) << "the overlay stays on screen while it is streamed";
  for (const Seen& s : frames.seen()) {
    EXPECT_EQ(s.probes[0], opaque(kGreen));
    EXPECT_NE(s.probes[1], opaque(kRed));
    EXPECT_EQ(s.probes[2], opaque(kGreen));
  }

  // Moved while streaming: still out of every frame.
  place(overlay, 420, 420, 100, 100);
  frames.next();
  EXPECT_EQ(frames.next().probes[2], opaque(kGreen));

  orvel_capture::x11::include_window(overlay);
  EXPECT_TRUE(
      frames.wait_until([](const std::vector<Seen>& seen) { return seen.back().probes[2] == opaque(kRed); }));
  EXPECT_TRUE(capturer.stop());
}

// A take of a desktop whose background is set on the root alone (xsetroot,
// no _XROOTPMAP_ID) shows that background beneath the application's bar.
TEST_F(ScreenStreamTest, OwnWindowsOverAPlainRootShowItsBackground) {
  ASSERT_EQ(std::system("xsetroot -solid '#3366aa'"), 0);
  struct Restore {
    ~Restore() { (void)std::system("xsetroot -def"); }
  } restore;
  delete_property(root(), "_XROOTPMAP_ID");
  const xcb_window_t bar =
      create_window({.x = 300, .y = 500, .width = 400, .height = 60, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(bar);
  map_window(bar);

  Frames frames({{310, 510}, {690, 550}, {200, 200}});
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(5));
  for (const Seen& s : frames.seen()) {
    EXPECT_EQ(s.probes[0], opaque(0x3366AA));
    EXPECT_EQ(s.probes[1], opaque(0x3366AA));
    EXPECT_EQ(s.probes[2], opaque(0x3366AA)) << "the root beside the bar";
  }
  orvel_capture::x11::include_window(bar);
  EXPECT_TRUE(
      frames.wait_until([](const std::vector<Seen>& seen) { return seen.back().probes[0] == opaque(kRed); }));
  EXPECT_TRUE(capturer.stop());
}

TEST_F(ScreenStreamTest, ShapedOwnWindowIsLeftOutOnlyWhereItsShapeCovers) {
  // The desktop here is the root's own background: no window holds it and no
  // published picture has it, so only the screen itself can give it.
  const uint32_t desktop = kYellow;
  paint_root(desktop);
  // A frame of 10 px edges around the whole display, as the area guide is.
  const xcb_window_t guide =
      create_window({.width = 1920, .height = 1080, .color = kRed, .override_redirect = true, .map = false});
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(conn(), xcb_xfixes_query_version(conn(), 5, 0), nullptr);
  ASSERT_NE(version, nullptr);
  std::free(version);
  const xcb_rectangle_t edges[] = {
      {0, 0, 1920, 10}, {0, 10, 10, 1060}, {1910, 10, 10, 1060}, {0, 1070, 1920, 10}};
  const xcb_xfixes_region_t shape = xcb_generate_id(conn());
  xcb_xfixes_create_region(conn(), shape, 4, edges);
  xcb_xfixes_set_window_shape_region(conn(), guide, 0 /* bounding */, 0, 0, shape);
  xcb_xfixes_destroy_region(conn(), shape);
  orvel_capture::x11::exclude_window(guide);
  map_window(guide);

  Frames frames({{5, 5}, {960, 540}, {1915, 600}});
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(5));
  EXPECT_TRUE(is_viewable(guide));
  for (const Seen& s : frames.seen()) {
    EXPECT_NE(s.probes[0], opaque(kRed)) << "the edge is left out";
    EXPECT_EQ(s.probes[1], opaque(desktop)) << "the desktop inside the frame is the screen's own";
    EXPECT_NE(s.probes[2], opaque(kRed));
  }
  EXPECT_TRUE(capturer.stop());
}

// A bar with rounded ends is a shape of many rows: each row still shows, at
// its own place, the windows beneath it, and the corners cut from the shape
// show the screen.
TEST_F(ScreenStreamTest, RoundedOwnWindowShowsWhatLiesBeneathEachOfItsRows) {
  const RoundedBar scene = rounded_bar_over_windows();
  Frames frames(scene.points);
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(5));
  std::vector<uint32_t> beneath;
  for (uint32_t rgb : scene.beneath) beneath.push_back(opaque(rgb));
  for (const Seen& s : frames.seen()) EXPECT_EQ(s.probes, beneath);
  EXPECT_TRUE(capturer.stop());
}

TEST_F(ScreenStreamTest, LeavingOwnWindowsOutKeepsSettingsWindows) {
  const int32_t self = getpid();
  create_window(
      {.x = 100, .y = 700, .width = 300, .height = 200, .color = kRed, .title = "Main", .pid = self});
  create_window(
      {.x = 500, .y = 700, .width = 300, .height = 200, .color = kBlue, .title = "Settings", .pid = self});
  Frames frames({{200, 800}, {600, 800}});
  MacScreenCapturer capturer(SessionClock::starting_now(), false, true, false);
  ASSERT_TRUE(capturer.start(LiveSource::Display{0}, frames.sink(), no_events()));
  const Seen s = frames.next();
  EXPECT_NE(s.probes[0], opaque(kRed));
  EXPECT_EQ(s.probes[1], opaque(kBlue));
  EXPECT_TRUE(capturer.stop());
}

TEST_F(ScreenStreamTest, StopIsIdempotentAlsoAfterAFailedStart) {
  MacScreenCapturer idle(SessionClock::starting_now(), false, false, false);
  EXPECT_TRUE(idle.stop());
  EXPECT_EQ(idle.capture_rect(), std::nullopt);

  Frames frames;
  MacScreenCapturer failed(SessionClock::starting_now(), false, false, false);
  auto started = failed.start(LiveSource::Display{3}, frames.sink(), no_events());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "capture target unavailable: display index 3 does not exist (1 displays available)");
  EXPECT_TRUE(failed.stop());
  EXPECT_TRUE(failed.stop());
  EXPECT_EQ(failed.capture_rect(), std::nullopt);

  auto ios = failed.start(LiveSource::IosDevice{"00008101"}, frames.sink(), no_events());
  ASSERT_FALSE(ios);
  EXPECT_EQ(ios.error().kind(), CaptureError::Kind::TargetUnavailable);

  MacScreenCapturer running(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(running.start(LiveSource::Area{0, 0, 64, 64}, frames.sink(), no_events()));
  ASSERT_TRUE(frames.wait_for_count(1));
  EXPECT_TRUE(running.stop());
  EXPECT_TRUE(running.stop());
  EXPECT_EQ(running.capture_rect(), (CaptureRect{0, 0, 64, 64}));
}

TEST_F(ScreenStreamTest, AttachedEventMonitorKeepsItsOwnSink) {
  auto attached = std::make_shared<std::atomic<int>>(0);
  auto given_to_start = std::make_shared<std::atomic<int>>(0);
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  ASSERT_TRUE(capturer.attach_events([attached](CaptureEvent) { ++*attached; }));
  ASSERT_TRUE(capturer.attach_events([given_to_start](CaptureEvent) { ++*given_to_start; }));
  Frames frames;
  ASSERT_TRUE(capturer.start(LiveSource::Area{0, 0, 64, 64}, frames.sink(),
                             [given_to_start](CaptureEvent) { ++*given_to_start; }));
  for (int i = 0; i < 50 && *attached == 0; ++i) {
    warp_pointer(static_cast<int16_t>(100 + i * 5), 100);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(capturer.stop());
  EXPECT_GT(*attached, 0);
  EXPECT_EQ(*given_to_start, 0);
}

TEST_F(ScreenStreamTest, SystemAudioOnlyRecordsIntoTheSinkAndSetsTheRectangle) {
  auto blocks = std::make_shared<std::atomic<int>>(0);
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  capturer.set_audio_sink([blocks](AudioBlock block) {
    if (!block.samples.empty()) ++*blocks;
  });
  capturer.set_audio_app("");  // empty: every application
  auto started = capturer.start_audio_only(LiveSource::Area{10, 20, 300, 200});
  if (!started && started.error().text().starts_with("encoder error: failed to start system audio capture")) {
    GTEST_SKIP() << "no PulseAudio server: " << started.error().text();
  }
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{10, 20, 300, 200}));
  for (int i = 0; i < 200 && *blocks == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(capturer.stop());
  EXPECT_GT(*blocks, 0);
}

TEST_F(ScreenStreamTest, PrefetchedContentIsSharedOnce) {
  ASSERT_TRUE(take_prefetched_content());  // empties the slot
  EXPECT_FALSE(has_prefetched_content());
  ASSERT_TRUE(MacScreenCapturer::spawn_warmup());
  for (int i = 0; i < 500 && !has_prefetched_content(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(has_prefetched_content());
  ASSERT_TRUE(MacScreenCapturer::warmup());  // fresh: nothing to do
  EXPECT_TRUE(has_prefetched_content());

  // A window opened after the warm-up is not in the content: it is left.
  const xcb_window_t w = create_window({.x = 10, .y = 10, .width = 100, .height = 100});
  Frames frames;
  MacScreenCapturer window(SessionClock::starting_now(), false, false, true);
  ASSERT_TRUE(window.start(LiveSource::Window{w}, frames.sink(), no_events()));
  EXPECT_TRUE(window.stop());
  EXPECT_TRUE(has_prefetched_content());

  MacScreenCapturer display(SessionClock::starting_now(), false, false, false);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(display.start(LiveSource::Display{0}, frames.sink(), no_events()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "screen display length = 1\n");
  EXPECT_TRUE(display.stop());
  EXPECT_FALSE(has_prefetched_content()) << "taken by the start";
}

TEST_F(ScreenStreamTest, CursorIsDrawnOnlyWhenConfigured) {
  create_window({.x = 0, .y = 0, .width = 400, .height = 400, .color = kWhite});
  warp_pointer(200, 200);
  auto content = fetch_shareable_content();
  ASSERT_TRUE(content);
  auto filter = build_content_filter(LiveSource::Area{100, 100, 200, 200}, *content, {});
  ASSERT_TRUE(filter);

  auto non_white_near_pointer = [&](bool cursor) {
    StreamConfiguration config = stream_configuration(200, 200);
    config.source_rect = filter->source_rect;
    config.shows_cursor = cursor;
    auto stream = ScreenStream::create(filter->filter, config);
    EXPECT_TRUE(stream);
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> found;
    EXPECT_TRUE((*stream)->start_capture([&](VideoFrame frame) {
      const auto* buffer = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
      int count = 0;
      for (int y = 80; y < 120; ++y) {
        for (int x = 80; x < 120; ++x) {
          const uint8_t* p = buffer->bgra + y * buffer->stride + x * 4;
          if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) ++count;
        }
      }
      std::lock_guard lock(mutex);
      found = count;
      done.notify_all();
    }));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return found.has_value(); }));
    lock.unlock();
    EXPECT_TRUE((*stream)->stop_capture());
    return found.value_or(-1);
  };
  EXPECT_EQ(non_white_near_pointer(false), 0);
  EXPECT_GT(non_white_near_pointer(true), 0);
}

TEST_F(ScreenStreamTest, StreamStoppedFromItsOwnHandlerEnds) {
  auto content = fetch_shareable_content();
  ASSERT_TRUE(content);
  auto filter = build_content_filter(LiveSource::Display{0}, *content, {});
  ASSERT_TRUE(filter);
  auto created = ScreenStream::create(filter->filter, stream_configuration(1920, 1080));
  ASSERT_TRUE(created);
  std::shared_ptr<ScreenStream> stream = *created;
  auto calls = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(stream->start_capture([stream, calls](VideoFrame) {
    ++*calls;
    EXPECT_TRUE(stream->stop_capture());
  }));
  EXPECT_FALSE(stream->start_capture([](VideoFrame) {})) << "a stream runs once";
  for (int i = 0; i < 500 && *calls == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(*calls, 1);
  EXPECT_FALSE(stream->capturing());
}

TEST_F(ScreenStreamTest, GeometryNoIntegerCanHoldGivesBlackFrames) {
  auto content = fetch_shareable_content();
  ASSERT_TRUE(content);
  auto filter = build_content_filter(LiveSource::Display{0}, *content, {});
  ASSERT_TRUE(filter);
  for (const CaptureRect& rect : {CaptureRect{kNaN, 0, 100, 100}, CaptureRect{1e300, -1e300, 1e300, kNaN},
                                  CaptureRect{-1e12, 0, 64, 64}}) {
    SCOPED_TRACE(testing::Message() << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
    StreamConfiguration config = stream_configuration(64, 64);
    config.source_rect = rect;
    auto stream = ScreenStream::create(filter->filter, config);
    ASSERT_TRUE(stream);
    Frames frames;
    ASSERT_TRUE((*stream)->start_capture(
        [sink = frames.sink()](VideoFrame frame) mutable { sink(std::move(frame)); }));
    EXPECT_TRUE(frames.wait_for_count(1));
    EXPECT_TRUE((*stream)->stop_capture());
    EXPECT_EQ(frames.last_pixel(0, 0), opaque(0x000000));
    EXPECT_EQ(frames.last_pixel(63, 63), opaque(0x000000));
  }
}

// Runs in a child process: leaves it no room for another thread's stack and
// exits 0 when start reports that as the stream's start error.
[[noreturn]] void start_without_room_for_a_thread() {
  glimara_test::private_x_server();
  Frames frames;
  // The shared connection is opened before the limit. (No thread may have
  // ended before it: the C library keeps ended threads' stacks for reuse.)
  if (!fetch_shareable_content()) _exit(3);
  MacScreenCapturer capturer(SessionClock::starting_now(), false, false, false);
  (void)capturer.attach_events(no_events());
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{used + (2u << 20), used + (2u << 20)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  auto started = capturer.start(LiveSource::Area{0, 0, 64, 64}, frames.sink(), no_events());
  const bool reported = !started && started.error().kind() == CaptureError::Kind::Encoder &&
                        started.error().text().starts_with("encoder error: failed to start screen capture: ");
  if (!reported) {
    std::fprintf(stderr, "start: %s\n", started ? "succeeded" : started.error().text().c_str());
    _exit(1);
  }
  _exit(capturer.stop() ? 0 : 4);
}

TEST(ScreenStreamDeathTest, ThreadThatCannotBeCreatedIsAnErrorNotAnExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Rules without a server

TEST(SessionTimes, FollowSampleTimesAndReanchorOnJumps) {
  struct Step {
    uint64_t wall_ns;
    std::optional<double> pts;
    uint64_t expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Sample times are binary fractions of a second, so that no rounding hides in them.
  const Case cases[] = {
      {"first sample anchors at the clock; later ones follow their own times",
       {{5'000'000, 8.0, 5'000'000}, {9'000'000, 8.015625, 20'625'000}, {30'000'000, 8.03125, 36'250'000}}},
      {"62.5 ms back re-anchors to the clock",
       {{5'000'000, 8.0, 5'000'000}, {20'000'000, 8.125, 130'000'000}, {140'000'000, 8.0625, 140'000'000}}},
      {"31.25 ms back keeps the mapping, 1 ms after the previous",
       {{5'000'000, 8.0, 5'000'000}, {20'000'000, 8.125, 130'000'000}, {135'000'000, 8.09375, 131'000'000}}},
      {"a jump of more than 2 s re-anchors", {{5'000'000, 8.0, 5'000'000}, {40'000'000, 11.0, 40'000'000}}},
      {"a stall of more than 250 ms re-anchors",
       {{5'000'000, 8.0, 5'000'000}, {400'000'000, 8.0078125, 400'000'000}}},
      {"untimed samples are stamped on arrival, 1 ms apart at least",
       {{5'000'000, std::nullopt, 5'000'000},
        {5'200'000, std::nullopt, 6'000'000},
        {50'000'000, std::nullopt, 50'000'000}}},
      {"a timed sample after an untimed one continues from there",
       {{5'000'000, 1.0, 5'000'000},
        {20'625'000, std::nullopt, 20'625'000},
        {40'000'000, 1.0390625, 44'062'500}}},
      {"times that are no numbers count as untimed",
       {{5'000'000, kNaN, 5'000'000}, {7'000'000, std::numeric_limits<double>::infinity(), 7'000'000}}},
      {"additions saturate",
       {{std::numeric_limits<uint64_t>::max() - 10, 1.0, std::numeric_limits<uint64_t>::max() - 10},
        {std::numeric_limits<uint64_t>::max(), 1.5, std::numeric_limits<uint64_t>::max()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeAnchor anchor;
    for (const Step& step : c.steps) EXPECT_EQ(anchor.stamp(step.wall_ns, step.pts), step.expected);
  }
}

TEST(StreamSizes, ConfigurationAndRefinement) {
  struct Config {
    uint32_t w, h, expect_w, expect_h;
  };
  for (const Config& c : {Config{0, 0, 2, 2}, Config{1, 3, 2, 2}, Config{1921, 1081, 1920, 1080},
                          Config{UINT32_MAX, 7, UINT32_MAX - 1, 6}}) {
    const StreamConfiguration config = stream_configuration(c.w, c.h);
    EXPECT_EQ(config.width, c.expect_w);
    EXPECT_EQ(config.height, c.expect_h);
    EXPECT_EQ(config.queue_depth, 3u);
    EXPECT_FALSE(config.shows_cursor);
    EXPECT_EQ(config.minimum_frame_interval, std::chrono::nanoseconds(16'666'666));
  }

  ContentFilterResult area;
  area.mode = FilterMode::SourceRect;
  area.source_rect = {10, 10, 101, 51};
  EXPECT_EQ(refine_stream_size(area, {101, 51}), (PixelSize{101, 51}))
      << "one pixel per point keeps the size";
  area.filter.point_pixel_scale = 2.0;
  EXPECT_EQ(refine_stream_size(area, {101, 51}), (PixelSize{202, 102}));
  area.filter.point_pixel_scale = kNaN;
  EXPECT_EQ(refine_stream_size(area, {101, 51}), (PixelSize{101, 51}));
  area.filter.point_pixel_scale = 1e300;
  EXPECT_EQ(refine_stream_size(area, {101, 51}), (PixelSize{UINT32_MAX, UINT32_MAX})) << "clamped";

  ContentFilterResult display;
  display.capture_rect = {0, 0, 1920, 1080};
  EXPECT_EQ(refine_stream_size(display, {1920, 1080}), (PixelSize{1920, 1080}));
  display.capture_rect = {0, 0, 1500, 1000};
  EXPECT_EQ(refine_stream_size(display, {1920, 1080}), (PixelSize{1500, 1000}));
  display.capture_rect = {0, 0, 100, 50};  // far smaller than the estimate: kept
  EXPECT_EQ(refine_stream_size(display, {1920, 1080}), (PixelSize{1920, 1080}));
  display.capture_rect = {0, 0, kNaN, 1e300};
  EXPECT_EQ(refine_stream_size(display, {1920, 1080}), (PixelSize{1920, 1080}));
}

TEST(WindowFollowing, SizesAreClampedAndStepsChosen) {
  EXPECT_EQ(follow_pixel_size({0, 0, 300.4, 200.5}, 1.0), (PixelSize{300, 201}));
  EXPECT_EQ(follow_pixel_size({0, 0, 0.2, -50}, 1.0), (PixelSize{2, 2}));
  EXPECT_EQ(follow_pixel_size({0, 0, kNaN, 1e300}, 2.0), (PixelSize{2, UINT32_MAX}));

  struct Case {
    CaptureRect rect;
    PixelSize size;
    bool alone;
    FollowStep step;
  };
  const CaptureRect last{100, 100, 300, 200};
  const PixelSize last_size{300, 200};
  const Case cases[] = {
      {{100.4, 100, 300, 200}, {300, 200}, true, FollowStep::None},
      {{101, 100, 300, 200}, {300, 200}, true, FollowStep::Move},
      {{101, 100, 300, 200}, {300, 200}, false, FollowStep::Reconfigure},
      {{100, 100, 300, 200.6}, {300, 200}, true, FollowStep::Move},
      {{100, 100, 301, 200}, {301, 200}, true, FollowStep::Reconfigure},
      {{kNaN, 100, 300, 200}, {300, 200}, true, FollowStep::None},
  };
  for (const Case& c : cases) EXPECT_EQ(follow_step(c.rect, c.size, last, last_size, c.alone), c.step);
}

TEST(DisplayAtPoint, HalfOpenBoundsAndTheFirstDisplayOtherwise) {
  ShareableContent content;
  EXPECT_EQ(display_at_point(content, 0, 0), std::nullopt);
  content.displays = {{0, 960, 0, 960, 1080}, {1, 0, 0, 960, 1080}, {2, 1920, 0, 1, 1}};
  EXPECT_EQ(display_at_point(content, 959.5, 10)->bounds, (CaptureRect{0, 0, 960, 1080}));
  EXPECT_EQ(display_at_point(content, 960, 10)->bounds, (CaptureRect{960, 0, 960, 1080}));
  EXPECT_EQ(display_at_point(content, -5, -5)->bounds, (CaptureRect{960, 0, 960, 1080}));
  EXPECT_EQ(display_at_point(content, 1920, 0)->size, (PixelSize{2, 2}));
  EXPECT_EQ(display_at_point(content, kNaN, 0)->bounds, (CaptureRect{960, 0, 960, 1080}));
}

TEST(DisplayFilter, LeavingOwnWindowsOutSpansTheScreen) {
  ShareableContent content;
  content.displays = {{0, 960, 0, 960, 1080}, {1, 0, 200, 960, 1080}};
  const ContentFilter filter = display_filter_excluding_own_windows(content.displays[0], content);
  EXPECT_EQ(filter.display, (orvel_capture::x11::PixelRect{960, 0, 960, 1080}));
  EXPECT_EQ(filter.screen, (orvel_capture::x11::PixelRect{0, 0, 1920, 1280}));
  EXPECT_EQ(filter.leave_out, orvel_capture::x11::LeaveOut::OwnWindows);
  EXPECT_EQ(filter.window, 0u);
}

TEST(FramePixels, CursorImagesBlendOverAndClip) {
  std::vector<uint8_t> bgra(4 * 3 * 4, 0x10);  // 4 x 3 pixels
  // Premultiplied: opaque red, half-transparent white, fully transparent.
  const uint32_t cursor[] = {0xFFFF0000u, 0x80808080u, 0x00000000u, 0xFF00FF00u};
  orvel_capture::x11::pixels::draw_over(bgra.data(), 4, 3, 16, 2, 1, cursor, 2, 2);
  // Beyond the top-left corner: only the last pixel lands, at (0, 0).
  orvel_capture::x11::pixels::draw_over(bgra.data(), 4, 3, 16, -1, -1, cursor, 2, 2);
  orvel_capture::x11::pixels::make_opaque(bgra.data(), 4, 3, 16);
  auto at = [&](int x, int y) {
    const uint8_t* p = &bgra[(y * 4 + x) * 4];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  };
  EXPECT_EQ(at(2, 1), 0xFFFF0000u);
  EXPECT_EQ(at(3, 1), 0xFF888888u);  // 0x80 + 0x10 * 127 / 255
  EXPECT_EQ(at(2, 2), 0xFF101010u);
  EXPECT_EQ(at(3, 2), 0xFF00FF00u);
  EXPECT_EQ(at(0, 0), 0xFF00FF00u);
  EXPECT_EQ(at(1, 0), 0xFF101010u);
}

}  // namespace
