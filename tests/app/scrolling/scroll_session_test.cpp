// The scrolling capture loop against a scripted desktop: a tall (or wide)
// picture seen through a small view that moves when the session scrolls. The
// script decides when content settles, when the user stops, when a capture
// fails or the window changes size; sleeps are recorded, not slept.
#include "app/scrolling/scroll_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/page_picture.hpp"
#include "support/numbered_page.hpp"

namespace {

using namespace orvel_app::screenshot;
using orvel_capture::CaptureError;
using orvel_capture::CaptureResult;
using orvel_capture::LiveSource;
using orvel_capture::ScrollTarget;
using orvel_capture::StillImage;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

using page_picture::Picture;

// The desktop as the session sees it. `offset` is where the content has
// scrolled to; what a capture shows may lag behind it by `speed` pixels a
// capture, like an application that animates its scrolling.
class ScriptedDesktop : public ScrollHost {
 public:
  ScriptedDesktop(Picture picture, uint32_t view_width, uint32_t view_height, bool horizontal)
      : picture_(std::move(picture)), view_w_(view_width), view_h_(view_height), horizontal_(horizontal) {}

  // The script.
  bool drivable = true;
  uint32_t step_px = 30;               // how far one scroll step moves the content
  uint32_t speed = 1u << 30;           // how far the shown content catches up per capture
  bool ticking_clock = false;          // a pixel that changes with every capture
  bool blinking_caret = false;         // a 6 x 16 box shown after every other scroll step
  std::set<uint32_t> glitch_captures;  // captures that show something else entirely
  std::optional<ScrollTarget> target = ScrollTarget{77, 4242, {}};
  int32_t remembered_pid = 4242;
  std::map<int32_t, std::string> bundles{{4242, "Viewer"}};
  // Called with the number of the capture about to be taken (the first is 1);
  // may change the script or fail the capture.
  std::function<std::optional<CaptureError>(uint32_t)> on_capture;

  // What happened.
  uint32_t captures = 0;
  uint32_t steps = 0;
  int hides = 0;
  int shows = 0;
  std::vector<int32_t> activations;
  std::vector<std::pair<double, double>> focus_points;
  std::vector<std::pair<double, double>> pointer_moves;
  std::vector<milliseconds> sleeps;
  std::vector<std::string> logs;
  std::vector<LiveSource> sources;

  uint32_t offset = 0;
  uint32_t shown = 0;
  uint32_t shrink = 0;  // pixels the window lost under the area

  uint32_t max_offset() const { return horizontal_ ? picture_.width - view_w_ : picture_.height - view_h_; }
  // The user's (or the wheel's) scrolling.
  void scroll_by(uint32_t px) { offset = std::min(offset + px, max_offset()); }

  bool can_drive_scrolling() override { return drivable; }

  CaptureResult<StillImage> capture(const LiveSource& area) override {
    sources.push_back(area);
    ++captures;
    if (on_capture) {
      if (auto error = on_capture(captures)) return std::unexpected(*error);
    }
    shown = offset > shown ? std::min(offset, shown + speed) : offset;
    StillImage still;
    const auto* a = area.get_if<LiveSource::Area>();
    still.rect = {double(a->x), double(a->y), double(view_w_ - shrink), double(view_h_)};
    still.width = view_w_ - shrink;
    still.height = view_h_;
    still.bgra = horizontal_ ? picture_.crop(shown, 0, still.width, view_h_)
                             : picture_.crop(0, shown, still.width, view_h_);
    if (ticking_clock) still.bgra[0] = static_cast<uint8_t>(captures);
    if (blinking_caret && steps % 2 == 1)
      for (uint32_t y = 10; y < 26; ++y)
        for (uint32_t x = 8; x < 14; ++x)
          std::fill_n(&still.bgra[(size_t{y} * still.width + x) * 4], 3, 0xff);
    if (glitch_captures.contains(captures)) still.bgra = Picture::noise(still.width, view_h_, 99).bgra;
    return still;
  }
  void hide_pointer() override { ++hides; }
  void show_pointer() override { ++shows; }
  std::optional<ScrollTarget> focus_target(double x, double y) override {
    focus_points.emplace_back(x, y);
    return target;
  }
  int32_t remembered_target_pid() override { return remembered_pid; }
  std::optional<std::string> bundle_id(int32_t pid) override {
    auto it = bundles.find(pid);
    return it == bundles.end() ? std::nullopt : std::optional(it->second);
  }
  void activate(int32_t pid) override { activations.push_back(pid); }
  void move_pointer(double x, double y) override { pointer_moves.emplace_back(x, y); }
  void scroll_step(bool horizontal) override {
    EXPECT_EQ(horizontal, horizontal_);
    ++steps;
    scroll_by(step_px);
  }
  // Single wheel lines, a third of a step each, when `lines_supported`.
  bool lines_supported = false;
  std::vector<int64_t> line_scrolls;  // lines asked, negative: back towards the start
  bool scroll_lines(uint32_t lines, bool towards_end, bool horizontal) override {
    EXPECT_EQ(horizontal, horizontal_);
    if (!lines_supported) return false;
    line_scrolls.push_back(towards_end ? int64_t{lines} : -int64_t{lines});
    const uint32_t px = lines * step_px / 3;
    if (towards_end) {
      scroll_by(px);
    } else {
      offset = offset > px ? offset - px : 0;
    }
    return true;
  }
  // Called with every wait of the session: the user scrolls between looks.
  std::function<void(milliseconds)> on_sleep;
  void sleep(milliseconds d) override {
    sleeps.push_back(d);
    if (on_sleep) on_sleep(d);
  }
  // Waits of a manual run between its looks.
  size_t polls() const {
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), milliseconds(140)));
  }
  void log(std::string_view line) override { logs.emplace_back(line); }

  // The picture from its start to where the view now ends, upright.
  Bytes seen_so_far(uint32_t* width, uint32_t* height) const {
    *width = horizontal_ ? offset + view_w_ : view_w_;
    *height = horizontal_ ? view_h_ : offset + view_h_;
    return picture_.crop(0, 0, *width, *height);
  }
  bool contains_log(std::string_view line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

 private:
  Picture picture_;
  uint32_t view_w_;
  uint32_t view_h_;
  bool horizontal_;
};

constexpr uint32_t kViewW = 64;
constexpr uint32_t kViewH = 100;

struct Rig {
  std::shared_ptr<ScriptedDesktop> desktop;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<orvel_app::scrolling::PreviewSlot> preview =
      std::make_shared<orvel_app::scrolling::PreviewSlot>();

  // A page `length` pixels long in the scroll direction.
  Rig(uint32_t length, bool horizontal = false)
      : desktop(std::make_shared<ScriptedDesktop>(
            horizontal ? Picture::noise(length, kViewH, 7) : Picture::noise(kViewW, length, 7), kViewW,
            kViewH, horizontal)) {}

  ScrollCaptureRequest request(ScrollMode mode = ScrollMode::Auto, bool horizontal = false) const {
    return ScrollCaptureRequest{{300, 200, kViewW, kViewH}, stop, preview, 32768, horizontal, mode};
  }
  ScreenshotResult<StitchedShot> run(const ScrollCaptureRequest& req) {
    auto session = ScrollCaptureSession::begin(req, desktop);
    if (!session) return std::unexpected(session.error());
    return std::move(*session).run();
  }
  uint64_t preview_generation() {
    std::lock_guard lock(preview->mutex);
    return preview->preview ? preview->preview->generation : 0;
  }
};

void expect_whole(const StitchedShot& shot, const ScriptedDesktop& desktop) {
  uint32_t w = 0, h = 0;
  const Bytes expected = desktop.seen_so_far(&w, &h);
  EXPECT_EQ(shot.width, w);
  EXPECT_EQ(shot.height, h);
  EXPECT_TRUE(shot.bgra == expected) << "the stitched pixels differ from the page";
}

TEST(ScrollSessionBegin, FocusesTheTargetAndStartsTheImage) {
  Rig rig(600);
  auto session = ScrollCaptureSession::begin(rig.request(), rig.desktop);
  ASSERT_TRUE(session) << session.error().text();
  ScriptedDesktop& d = *rig.desktop;
  const std::vector<std::pair<double, double>> centre{{332, 250}};
  EXPECT_EQ(d.focus_points, centre);
  EXPECT_EQ(d.pointer_moves, centre) << "wheel steps land under the pointer";
  EXPECT_EQ(d.activations, std::vector<int32_t>{4242});
  EXPECT_EQ(d.hides, 1);
  EXPECT_EQ(d.shows, 0);
  EXPECT_EQ(d.captures, 1u);
  EXPECT_EQ(d.sources.at(0), LiveSource(LiveSource::Area{300, 200, kViewW, kViewH}));
  EXPECT_EQ(session->target_pid(), 4242);
  EXPECT_EQ(session->target_window(), 77u);
  EXPECT_EQ(session->target_bundle(), "Viewer");
  EXPECT_EQ(rig.preview_generation(), 1u);
  EXPECT_EQ(d.logs, (std::vector<std::string>{
                        "scroll.session: begin area=(300, 200, 64, 100) max_px=32768 mode=Auto",
                        "scroll.session: target pid=4242 window=77 bundle=Viewer inject=(332,250)"}));

  // Dropping the session shows the pointer again.
  { auto dropped = std::move(*session); }
  EXPECT_EQ(d.shows, 1);
}

TEST(ScrollSessionBegin, NoTargetStillScrollsWhereThePointerIs) {
  Rig rig(600);
  rig.desktop->target.reset();
  rig.desktop->remembered_pid = 0;
  auto session = ScrollCaptureSession::begin(rig.request(ScrollMode::Manual), rig.desktop);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->target_pid());
  EXPECT_TRUE(rig.desktop->activations.empty());
  EXPECT_EQ(rig.desktop->logs.at(1), "scroll.session: target pid=none window=0 bundle=none inject=(332,250)");
}

TEST(ScrollSessionBegin, CapIsKeptWithinItsLimits) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1000, 4096}, {100000, 32768}, {5000, 5000}, {0, 4096}};
  for (auto [asked, kept] : cases) {
    Rig rig(600);
    ScrollCaptureRequest req = rig.request();
    req.max_px = asked;
    auto session = ScrollCaptureSession::begin(req, rig.desktop);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cap(), kept) << asked;
  }
}

TEST(ScrollSessionBegin, RefusalsLeaveThePointerAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    ScreenshotError::Kind kind;
    std::string text;
    uint32_t captures;
  };
  const Case cases[] = {
      {"no way to drive scrolling", [](Rig& r) { r.desktop->drivable = false; },
       ScreenshotError::Kind::AccessibilityRequired, "scrolling capture needs Accessibility permission", 0},
      {"capture fails",
       [](Rig& r) {
         r.desktop->on_capture = [](uint32_t) { return CaptureError::encoder("area crop empty"); };
       },
       ScreenshotError::Kind::Capture, "capture failed: encoder error: area crop empty", 1},
      {"empty frame", [](Rig& r) { r.desktop->shrink = kViewW; }, ScreenshotError::Kind::Encode,
       "encode failed: empty first frame", 1},
  };
  for (const Case& c : cases) {
    Rig rig(600);
    c.arrange(rig);
    auto session = ScrollCaptureSession::begin(rig.request(), rig.desktop);
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error().kind(), c.kind) << c.name;
    EXPECT_EQ(session.error().text(), c.text) << c.name;
    EXPECT_EQ(rig.desktop->captures, c.captures) << c.name;
    EXPECT_EQ(rig.desktop->hides, rig.desktop->shows) << c.name;
    EXPECT_TRUE(rig.desktop->focus_points.empty()) << c.name;
    EXPECT_EQ(rig.desktop->logs.size(), 1u) << c.name << ": only the begin line";
  }
}

TEST(ScrollSessionAuto, ScrollsToTheEndAndStopsOnTheEighthMiss) {
  // 100-row view over 400 rows, 30 rows a step: ten steps reach the end
  // (the last moves 30 rows too: 300 is a multiple of 30), then eight
  // identical frames in a row end the run.
  Rig rig(400);
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot) << shot.error().text();
  ScriptedDesktop& d = *rig.desktop;
  EXPECT_EQ(d.offset, 300u);
  expect_whole(*shot, d);
  EXPECT_TRUE(shot->grew);
  EXPECT_FALSE(shot->full);
  EXPECT_EQ(d.steps, 18u);
  EXPECT_EQ(std::count(d.logs.begin(), d.logs.end(), "scroll.session: Appended delta_px=30"), 10);
  EXPECT_EQ(std::count(d.logs.begin(), d.logs.end(), "scroll.session: no progress Identical"), 8);
  EXPECT_TRUE(d.contains_log("scroll.session: stop match_not_found after frame=18"));
  EXPECT_EQ(d.logs.back(), "scroll.session: auto done reason=match_not_found size=64x400 grew=true");
  EXPECT_EQ(rig.preview_generation(), 11u) << "one preview at the start and one per append";
  EXPECT_EQ(d.sleeps.front(), milliseconds(300));
  EXPECT_EQ(d.activations, (std::vector<int32_t>{4242, 4242})) << "brought to the front again at the end";
  EXPECT_EQ(d.hides, 1);
  EXPECT_EQ(d.shows, 1);
}

TEST(ScrollSessionAuto, ContentThatNeverScrollsGivesTheFirstFrame) {
  Rig rig(400);
  rig.desktop->step_px = 0;
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot);
  EXPECT_EQ(rig.desktop->steps, 8u);
  EXPECT_FALSE(shot->grew);
  expect_whole(*shot, *rig.desktop);
  EXPECT_EQ(rig.desktop->logs.back(),
            "scroll.session: auto done reason=match_not_found size=64x100 grew=false");
}

// An area whose page never moves, however its frames change in one spot:
// the run gives its first frame and says neither that it grew nor that it
// ended early, so that the bar says auto-scroll did not move.
TEST(ScrollSessionAuto, AnAreaThatNeverMovesEndsNothingEarly) {
  struct Case {
    const char* what;
    bool black, caret, clock, horizontal;
  } cases[] = {
      {"all black", true, false, false, false},
      {"black with a blinking caret", true, true, false, false},
      {"black with a blinking caret, sideways", true, true, false, true},
      {"a page with a blinking caret", false, true, false, false},
      {"a page with a ticking clock", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(400, c.horizontal);
    if (c.black) {
      const uint32_t w = c.horizontal ? 400 : kViewW, h = c.horizontal ? kViewH : 400;
      Bytes black(size_t{w} * h * 4, 0);
      for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
      rig.desktop = std::make_shared<ScriptedDesktop>(Picture{w, h, black}, kViewW, kViewH, c.horizontal);
    }
    rig.desktop->step_px = 0;
    rig.desktop->lines_supported = true;
    rig.desktop->blinking_caret = c.caret;
    rig.desktop->ticking_clock = c.clock;
    auto shot = rig.run(rig.request(ScrollMode::Auto, c.horizontal));
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_FALSE(shot->grew);
    EXPECT_FALSE(shot->stopped_early);
    EXPECT_EQ(shot->width, kViewW);
    EXPECT_EQ(shot->height, kViewH);
  }
}

TEST(ScrollSessionAuto, StepBudgetEndsARunThatNeverStalls) {
  struct Case {
    bool horizontal;
    uint32_t limit;
  };
  for (const Case c : {Case{false, 220}, Case{true, 400}}) {
    Rig rig(c.limit * 30 + 500, c.horizontal);
    auto shot = rig.run(rig.request(ScrollMode::Auto, c.horizontal));
    ASSERT_TRUE(shot) << shot.error().text();
    ScriptedDesktop& d = *rig.desktop;
    EXPECT_EQ(d.steps, c.limit);
    EXPECT_EQ(d.offset, c.limit * 30);
    expect_whole(*shot, d);
    const std::string size = c.horizontal ? std::to_string(c.limit * 30 + kViewW) + "x100"
                                          : "64x" + std::to_string(c.limit * 30 + kViewH);
    EXPECT_EQ(d.logs.back(), "scroll.session: auto done reason=max_frames size=" + size + " grew=true");
  }
}

TEST(ScrollSessionAuto, ReachingTheCapCutsTheImageThere) {
  Rig rig(6000);
  ScrollCaptureRequest req = rig.request();
  req.max_px = 1000;  // raised to 4096
  auto shot = rig.run(req);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->full);
  EXPECT_EQ(shot->height, 4096u);
  ASSERT_EQ(shot->bgra.size(), size_t{kViewW} * 4096 * 4);
  uint32_t w = 0, h = 0;
  const Bytes page = rig.desktop->seen_so_far(&w, &h);
  EXPECT_TRUE(std::equal(shot->bgra.begin(), shot->bgra.end(), page.begin()));
  EXPECT_TRUE(rig.desktop->contains_log("scroll.session: Full (height cap)"));
  EXPECT_EQ(rig.desktop->logs.back(), "scroll.session: auto done reason=full size=64x4096 grew=true");
}

// The waits between captures while content is still moving.
std::vector<milliseconds> settle_waits(const std::vector<milliseconds>& sleeps) {
  // After the start delay: 50 ms after the wheel step, the settle waits, then
  // 10 ms before the next step.
  auto begin = std::find(sleeps.begin(), sleeps.end(), milliseconds(50));
  auto end = std::find(begin, sleeps.end(), milliseconds(10));
  return begin == sleeps.end() ? std::vector<milliseconds>{} : std::vector<milliseconds>(begin + 1, end);
}

TEST(ScrollSessionAuto, SettlesOnTwoEqualCapturesWithGrowingWaits) {
  // The application animates a 30-row step over three captures of 10 rows.
  Rig rig(400);
  rig.desktop->speed = 10;
  rig.desktop->on_capture = [&rig](uint32_t n) -> std::optional<CaptureError> {
    if (n == 5) rig.stop->store(true);  // once the first step has settled
    return std::nullopt;
  };
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot);
  // Captures 2 to 5 show 10, 20, 30 and 30 rows scrolled: the fifth equals
  // the fourth, and only that settled frame is stitched.
  EXPECT_EQ(rig.desktop->captures, 5u);
  EXPECT_EQ(settle_waits(rig.desktop->sleeps),
            (std::vector<milliseconds>{milliseconds(12), milliseconds(18), milliseconds(27)}));
  EXPECT_EQ(
      std::count(rig.desktop->logs.begin(), rig.desktop->logs.end(), "scroll.session: Appended delta_px=30"),
      1);
  expect_whole(*shot, *rig.desktop);
  EXPECT_EQ(rig.desktop->logs.back(), "scroll.session: auto done reason=cancelled size=64x130 grew=true");
}

TEST(ScrollSessionAuto, ContentThatNeverSettlesIsTakenAfterThirtyCaptures) {
  Rig rig(400);
  rig.desktop->ticking_clock = true;
  rig.desktop->on_capture = [&rig](uint32_t n) -> std::optional<CaptureError> {
    if (n == 31) rig.stop->store(true);  // once the first step's frame is taken
    return std::nullopt;
  };
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot);
  EXPECT_EQ(rig.desktop->captures, 31u) << "the first frame and thirty settle captures";
  std::vector<milliseconds> expected{milliseconds(12), milliseconds(18), milliseconds(27), milliseconds(40),
                                     milliseconds(60)};
  expected.resize(29, milliseconds(80));
  EXPECT_EQ(settle_waits(rig.desktop->sleeps), expected);
  EXPECT_EQ(shot->height, 130u) << "the last capture was stitched";
}

TEST(ScrollSessionAuto, StopWhileSettlingCountsAsAMissThenEndsTheRun) {
  Rig rig(400);
  rig.desktop->speed = 10;
  rig.desktop->on_capture = [&rig](uint32_t n) -> std::optional<CaptureError> {
    if (n == 3) rig.stop->store(true);  // the user stops in the middle of the first step's settling
    return std::nullopt;
  };
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot) << shot.error().text();
  ScriptedDesktop& d = *rig.desktop;
  EXPECT_EQ(d.steps, 1u);
  EXPECT_EQ(d.captures, 3u) << "no capture after the stop";
  EXPECT_FALSE(shot->grew);
  EXPECT_EQ(d.logs.back(), "scroll.session: auto done reason=cancelled size=64x100 grew=false");
  EXPECT_EQ(d.activations.size(), 2u) << "a stopped run is a successful one";
}

TEST(ScrollSessionAuto, WindowThatChangesSizeEndsWithMatchNotFound) {
  Rig rig(2000);
  rig.desktop->on_capture = [&rig](uint32_t n) -> std::optional<CaptureError> {
    if (n == 6) rig.desktop->shrink = 8;  // during the third step
    return std::nullopt;
  };
  auto shot = rig.run(rig.request());
  ASSERT_TRUE(shot);
  ScriptedDesktop& d = *rig.desktop;
  // Two steps appended; from the third on every step ends settling at once.
  EXPECT_EQ(d.steps, 2u + 8u);
  EXPECT_EQ(shot->height, 160u);
  EXPECT_TRUE(d.contains_log("scroll.session: stop match_not_found after frame=10"));
}

TEST(ScrollSessionRun, CaptureFailureInTheMiddleDiscardsTheRun) {
  for (ScrollMode mode : {ScrollMode::Auto, ScrollMode::Manual}) {
    Rig rig(2000);
    rig.desktop->on_capture = [](uint32_t n) -> std::optional<CaptureError> {
      if (n == 5) return CaptureError::target_unavailable("display 0");
      return std::nullopt;
    };
    auto shot = rig.run(rig.request(mode));
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().kind(), ScreenshotError::Kind::Capture);
    EXPECT_EQ(shot.error().text(), "capture failed: capture target unavailable: display 0");
    EXPECT_EQ(rig.desktop->shows, rig.desktop->hides) << scroll_mode_word(mode);
    EXPECT_EQ(rig.desktop->activations.size(), 1u) << "not brought to the front again after a failure";
  }
}

// Done or Stop pressed while the target was still being focused, before the
// session began: the run still ends in a shot of what the area shows.
TEST(ScrollSessionBegin, AStopBeforeTheFirstFrameStillEndsInAShot) {
  for (const ScrollMode mode : {ScrollMode::Manual, ScrollMode::Auto}) {
    SCOPED_TRACE(scroll_mode_word(mode));
    Rig rig(400);
    rig.stop->store(true);
    auto shot = rig.run(rig.request(mode));
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(shot->width, kViewW);
    EXPECT_EQ(shot->height, kViewH);
    EXPECT_FALSE(shot->grew);
    EXPECT_EQ(rig.desktop->steps, 0u) << "nothing is scrolled after the stop";
    uint32_t w = 0, h = 0;
    const Bytes page = rig.desktop->seen_so_far(&w, &h);
    EXPECT_TRUE(std::equal(shot->bgra.begin(), shot->bgra.end(), page.begin()));
    EXPECT_EQ(rig.desktop->hides, rig.desktop->shows);
  }
}

TEST(ScrollSessionManual, NeedsAStopFlag) {
  Rig rig(400);
  ScrollCaptureRequest req = rig.request(ScrollMode::Manual);
  req.stop = nullptr;
  auto session = ScrollCaptureSession::begin(req, rig.desktop);
  ASSERT_TRUE(session);
  auto shot = std::move(*session).run();
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().text(), "encode failed: manual scroll session requires ctl");
  EXPECT_EQ(rig.desktop->shows, rig.desktop->hides);
  EXPECT_EQ(rig.desktop->captures, 1u);
}

TEST(ScrollSessionManual, FollowsTheUserUntilDoneAndIgnoresTheCap) {
  // The user scrolls 45 rows between looks and presses Done during the
  // 120th wait; the cap (4096 rows) is reached long before.
  Rig rig(8000);
  rig.desktop->on_sleep = [&rig](milliseconds d) {
    if (d != milliseconds(140)) return;
    rig.desktop->scroll_by(45);
    if (rig.desktop->polls() == 120) rig.stop->store(true);
  };
  ScrollCaptureRequest req = rig.request(ScrollMode::Manual);
  req.max_px = 4096;
  auto shot = rig.run(req);
  ASSERT_TRUE(shot) << shot.error().text();
  ScriptedDesktop& d = *rig.desktop;
  EXPECT_EQ(d.steps, 0u) << "the session never scrolls by itself";
  EXPECT_EQ(d.polls(), 120u);
  // Each look takes the area until it holds still: twice, 12 ms apart. The
  // last one comes after Done, so the last scroll is in as well.
  EXPECT_EQ(d.captures, 1u + 2u * 120u);
  EXPECT_EQ(d.sleeps.size(), 2u * 120u);
  EXPECT_EQ(d.hides, 0) << "the pointer stays the user's";
  EXPECT_TRUE(d.pointer_moves.empty()) << "and where the user put it";
  EXPECT_TRUE(shot->full);
  EXPECT_EQ(shot->height, 4096u);
  uint32_t w = 0, h = 0;
  const Bytes page = d.seen_so_far(&w, &h);
  EXPECT_TRUE(std::equal(shot->bgra.begin(), shot->bgra.end(), page.begin()));
  EXPECT_EQ(d.logs.size(), 2u) << "a manual run logs nothing";
  EXPECT_EQ(d.activations.size(), 2u);
}

// The user scrolls down, back up, or further than the area at once between
// the run's looks, then presses Done. A frame that went back adds nothing; a
// jump leaves the image where it was until a frame overlaps it again, and
// when none does the run says the image ends early and why.
TEST(ScrollSessionManual, ScrollingBackOrPastTheAreaNeverLosesOrRepeatsRows) {
  struct Case {
    const char* name;
    std::vector<int32_t> moves;  // rows moved before each look, negative: back up
    uint32_t rows;               // rows of the page the image holds
    bool stopped_early;
  };
  const Case cases[] = {
      {"down, down, back up, down", {40, 40, -30, 50}, 100 + 100, false},
      {"back up above the last frame and down again", {80, -70, 30, 60}, 100 + 100, false},
      {"a jump past the area", {40, 300, 20}, 100 + 40, true},
      {"a jump past the area, then back to where it overlaps", {40, 300, -280, 30}, 100 + 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(2000);
    ScriptedDesktop& d = *rig.desktop;
    d.on_sleep = [&](milliseconds wait) {
      if (wait != milliseconds(140)) return;
      const size_t look = d.polls() - 1;
      if (look >= c.moves.size()) {
        rig.stop->store(true);
        return;
      }
      d.offset = static_cast<uint32_t>(int64_t{d.offset} + c.moves[look]);
    };
    auto shot = rig.run(rig.request(ScrollMode::Manual));
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(shot->stopped_early, c.stopped_early);
    if (c.stopped_early) {
      EXPECT_EQ(shot->early_end, StitchedShot::EarlyEnd::Jump);
    }
    ASSERT_EQ(shot->height, c.rows);
    uint32_t w = 0, h = 0;
    d.offset = c.rows - kViewH;
    EXPECT_TRUE(shot->bgra == d.seen_so_far(&w, &h)) << "the page from its top, every row once";
  }
}

TEST(ScrollSessionManual, WindowThatChangesSizeEndsAtOnceWithWhatWasStitched) {
  Rig rig(2000);
  rig.desktop->on_sleep = [&rig](milliseconds d) {
    if (d != milliseconds(140)) return;
    rig.desktop->scroll_by(40);
    if (rig.desktop->polls() == 3) rig.desktop->shrink = 8;
  };
  auto shot = rig.run(rig.request(ScrollMode::Manual));
  ASSERT_TRUE(shot);
  EXPECT_EQ(rig.desktop->captures, 1u + 2u * 2u + 1u) << "it ends at the first look at the new size";
  EXPECT_EQ(shot->height, 180u);
  EXPECT_EQ(shot->width, kViewW);
}

TEST(ScrollSessionManual, HorizontalPagesComeBackUpright) {
  Rig rig(1000, true);
  rig.desktop->on_sleep = [&rig](milliseconds d) {
    if (d != milliseconds(140)) return;
    rig.desktop->scroll_by(25);
    if (rig.desktop->polls() == 10) rig.stop->store(true);
  };
  auto shot = rig.run(rig.request(ScrollMode::Manual, true));
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(rig.desktop->offset, 250u);
  expect_whole(*shot, *rig.desktop);
  EXPECT_TRUE(shot->grew);
  std::lock_guard lock(rig.preview->mutex);
  ASSERT_TRUE(rig.preview->preview);
  EXPECT_LE(rig.preview->preview->width, 400u);
  EXPECT_GT(rig.preview->preview->width, rig.preview->preview->height) << "the preview is upright too";
}

// ---- pages whose lines repeat ------------------------------------------------------------

using test_support::NumberedPage;

// A 320 x 480 view over a page of 16-row lines, three lines a wheel step.
std::shared_ptr<ScriptedDesktop> lines_desktop(const NumberedPage& page, uint32_t step_px) {
  auto d =
      std::make_shared<ScriptedDesktop>(Picture{page.width(), page.rows(), page.bgra()}, 320, 480, false);
  d->step_px = step_px;
  d->lines_supported = true;
  return d;
}

ScreenshotResult<StitchedShot> run_on(const std::shared_ptr<ScriptedDesktop>& desktop) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto session =
      ScrollCaptureSession::begin({{0, 0, 320, 480}, stop, nullptr, 32768, false, ScrollMode::Auto}, desktop);
  if (!session) return std::unexpected(session.error());
  return std::move(*session).run();
}

TEST(ScrollSessionLines, EveryLineOfARepeatingPageComesOutOnceInOrder) {
  for (auto text : {NumberedPage::Text::Repeated, NumberedPage::Text::Varied}) {
    const NumberedPage page(320, 400, 16, text);
    auto d = lines_desktop(page, 48);
    auto shot = run_on(d);
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_FALSE(shot->stopped_early);
    EXPECT_EQ(d->offset, d->max_offset());
    const auto reading = NumberedPage::read(NumberedPage::read_rows(shot->bgra, 320, shot->height), 16);
    EXPECT_TRUE(reading.exact()) << reading.text();
    EXPECT_EQ(reading.first, 0);
    EXPECT_EQ(reading.last, 399);
    EXPECT_TRUE(shot->bgra == page.rows(0, page.rows()));
  }
}

TEST(ScrollSessionLines, RowsThatRepeatFromTheStartEndTheRunEarlyAndSaySo) {
  // Nothing tells the lines apart and nothing yet says how far a wheel line
  // moves the page: the session scrolls back, tries single lines, and then
  // ends with what it could place, saying so.
  const NumberedPage page(320, 400, 16, NumberedPage::Text::Bare);
  auto d = lines_desktop(page, 42);
  auto shot = run_on(d);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_TRUE(shot->stopped_early);
  EXPECT_EQ(shot->height, 480u) << "nothing guessed";
  EXPECT_TRUE(shot->bgra == page.rows(0, 480));
  EXPECT_EQ(d->line_scrolls, (std::vector<int64_t>{-3, 1})) << "back by the step, then one line";
  EXPECT_TRUE(d->contains_log("scroll.session: no progress Ambiguous"));
  EXPECT_TRUE(d->contains_log("scroll.session: rewound 3 lines: Identical"));
  EXPECT_TRUE(d->contains_log("scroll.session: stop unplaced after frame=2"));
  EXPECT_EQ(d->logs.back(), "scroll.session: auto done reason=unplaced size=320x480 grew=false");

  // A host that cannot scroll back ends at the first such frame.
  auto plain = lines_desktop(page, 42);
  plain->lines_supported = false;
  auto first = run_on(plain);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->stopped_early);
  EXPECT_TRUE(plain->contains_log("scroll.session: stop unplaced after frame=1"));
}

TEST(ScrollSessionLines, ARunThatStallsInsideRepeatedRowsSaysWhereItEnds) {
  // 150 lines of their own, 300 lines exactly alike, 50 more of their own.
  // Inside the alike lines a step lands on pixels just like the last frame:
  // the run either gets through to the last line or says where it ends.
  const NumberedPage head(320, 150, 16, NumberedPage::Text::Varied, 3);
  const NumberedPage alike(320, 300, 16, NumberedPage::Text::Bare, 5);
  const NumberedPage tail(320, 50, 16, NumberedPage::Text::Varied, 7);
  std::vector<uint8_t> rows = head.bgra();
  rows.insert(rows.end(), alike.bgra().begin(), alike.bgra().end());
  rows.insert(rows.end(), tail.bgra().begin(), tail.bgra().end());
  const uint32_t height = head.rows() + alike.rows() + tail.rows();
  for (uint32_t step : {48u, 42u}) {
    SCOPED_TRACE(step);
    auto d = std::make_shared<ScriptedDesktop>(Picture{320, height, rows}, 320, 480, false);
    d->step_px = step;
    d->lines_supported = true;
    auto shot = run_on(d);
    ASSERT_TRUE(shot) << shot.error().text();
    ASSERT_LE(shot->height, height);
    // What is there is the page's own top, never a guessed seam.
    EXPECT_TRUE(std::equal(shot->bgra.begin(), shot->bgra.end(), rows.begin())) << shot->height;
    if (shot->height < height) {
      EXPECT_TRUE(shot->stopped_early)
          << "an image " << shot->height << " of " << height << " px passed for the whole page";
    }
  }
}

TEST(ScrollSessionLines, ATransientMismatchIsRetriedFromTheLastFrameInSingleLines) {
  // The third step settles on something else (a redraw caught half done):
  // the session goes back to the last placed frame and goes on a line at a
  // time until rows are appended, then in whole steps again.
  const NumberedPage page(320, 200, 16, NumberedPage::Text::Varied);
  auto d = lines_desktop(page, 48);
  d->glitch_captures = {6, 7};
  auto shot = run_on(d);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_FALSE(shot->stopped_early);
  EXPECT_TRUE(d->contains_log("scroll.session: no progress Unmatched"));
  EXPECT_TRUE(d->contains_log("scroll.session: rewound 3 lines: Identical"));
  EXPECT_EQ(d->line_scrolls, (std::vector<int64_t>{-3, 1, 1}));
  EXPECT_TRUE(shot->bgra == page.rows(0, page.rows()));
}

}  // namespace
