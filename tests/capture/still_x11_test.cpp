// Stills of displays, areas and windows from a real X server, compared pixel
// by pixel with windows of known colours.
#include <unistd.h>
#include <xcb/composite.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "capture/sources.hpp"
#include "capture/still.hpp"
#include "capture/x11/exclusion.hpp"
#include "x11_fixture.hpp"

namespace {

using glimara_test::NewWindow;
using glimara_test::pixel_at;
using glimara_test::X11Test;
using orvel_capture::CaptureRect;
using orvel_capture::LiveSource;
using orvel_capture::StillImage;
using orvel_capture::macos::snapshot::area_crop_box;
using orvel_capture::macos::snapshot::capture_still;
using orvel_capture::macos::snapshot::capture_still_if_changed;
using orvel_capture::macos::snapshot::CropBox;
using orvel_capture::macos::snapshot::StillOptions;

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

StillOptions window_alone() { return StillOptions{false, false, true}; }

class StillCaptureTest : public X11Test {
 protected:
  StillImage still(const LiveSource& source, StillOptions options = {}) {
    auto result = capture_still(source, options);
    EXPECT_TRUE(result) << result.error().text();
    if (!result) return {};
    EXPECT_EQ(result->bgra.size(), size_t{result->width} * result->height * 4);
    return std::move(*result);
  }
  std::string error_text(const LiveSource& source, StillOptions options = {}) {
    auto result = capture_still(source, options);
    return result ? std::string("(no error)") : result.error().text();
  }
};

TEST_F(StillCaptureTest, DisplayStillShowsWindowsWhereTheyAre) {
  create_window({.x = 100, .y = 120, .width = 200, .height = 150, .color = kRed});
  const StillImage image = still(LiveSource::Display{0});
  ASSERT_EQ(image.width, 1920u);
  ASSERT_EQ(image.height, 1080u);
  EXPECT_EQ(image.rect, (CaptureRect{0, 0, 1920, 1080}));
  EXPECT_EQ(pixel_at(image, 100, 120), opaque(kRed));
  EXPECT_EQ(pixel_at(image, 299, 269), opaque(kRed));
  EXPECT_NE(pixel_at(image, 99, 120), opaque(kRed));
  EXPECT_NE(pixel_at(image, 300, 269), opaque(kRed));
}

TEST_F(StillCaptureTest, RefusedSourcesNameTheReason) {
  EXPECT_EQ(error_text(LiveSource::Display{3}),
            "capture target unavailable: display index 3 does not exist (1 displays available)");
  EXPECT_EQ(error_text(LiveSource::IosDevice{"00008101-000A"}),
            "capture target unavailable: iOS device capture does not use ScreenCaptureKit");

  const xcb_window_t gone = create_window({.x = 10, .y = 10});
  destroy_window(gone);
  EXPECT_EQ(error_text(LiveSource::Window{gone}),
            "capture target unavailable: window id " + std::to_string(gone) + " does not exist or is closed");
  const xcb_window_t hidden = create_window({.x = 10, .y = 10, .map = false});
  EXPECT_EQ(
      error_text(LiveSource::Window{hidden}),
      "capture target unavailable: window id " + std::to_string(hidden) + " does not exist or is closed");
}

TEST_F(StillCaptureTest, AreasAreClippedToTheirDisplay) {
  create_window({.x = 10, .y = 10, .width = 30, .height = 30, .color = kRed});
  struct Case {
    LiveSource::Area area;
    CaptureRect rect;
  };
  const Case cases[] = {
      {{10, 10, 100, 50}, {10, 10, 100, 50}},
      {{1900, 100, 100, 50}, {1900, 100, 20, 50}},  // hangs over the right edge
      {{-50, 10, 100, 50}, {0, 10, 50, 50}},        // half left of the display: the other half
      {{20, -30, 100, 50}, {20, 0, 100, 20}},       // half above it
      {{1000, 1070, 30, 30}, {1000, 1070, 30, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                                    << c.area.height);
    const StillImage image = still(c.area);
    EXPECT_EQ(image.rect, c.rect);
    EXPECT_EQ(image.width, static_cast<uint32_t>(c.rect.width));
    EXPECT_EQ(image.height, static_cast<uint32_t>(c.rect.height));
    // The pixel counts are not all multiples of the copy's step: the last few are opaque too.
    size_t see_through = 0;
    for (size_t i = 3; i < image.bgra.size(); i += 4) see_through += image.bgra[i] != 0xFF;
    EXPECT_EQ(see_through, 0u);
  }
  const StillImage first = still(LiveSource::Area{10, 10, 100, 50});
  EXPECT_EQ(pixel_at(first, 0, 0), opaque(kRed));
  EXPECT_EQ(pixel_at(first, 29, 29), opaque(kRed));
  EXPECT_NE(pixel_at(first, 30, 29), opaque(kRed));
}

TEST_F(StillCaptureTest, TinyAreasAreEmptyCrops) {
  EXPECT_EQ(error_text(LiveSource::Area{5, 5, 1, 1}), "encoder error: area crop empty");
  // Areas wholly off the screen take nothing, on whichever side they lie;
  // they are not moved onto it.
  for (const LiveSource::Area off :
       {LiveSource::Area{-500, 10, 100, 50}, LiveSource::Area{10, -500, 100, 50},
        LiveSource::Area{-500, -500, 100, 50}, LiveSource::Area{3000, 10, 100, 50},
        LiveSource::Area{10, 3000, 100, 50}}) {
    EXPECT_EQ(error_text(off), "encoder error: area crop empty") << off.x << "," << off.y;
  }
  EXPECT_EQ(error_text(LiveSource::Area{5, 5, 0, 40}),
            "encoder error: area crop empty");  // width 0 counts as 1
}

TEST_F(StillCaptureTest, DisplaysFollowTheMonitorLayout) {
  set_monitors({{"left", 0, 0, 960, 1080, false}, {"right", 960, 0, 960, 1080, true}});
  create_window({.x = 960, .y = 0, .width = 10, .height = 10, .color = kGreen});

  // The primary monitor comes first.
  const StillImage primary = still(LiveSource::Display{0});
  EXPECT_EQ(primary.rect, (CaptureRect{960, 0, 960, 1080}));
  EXPECT_EQ(primary.width, 960u);
  EXPECT_EQ(pixel_at(primary, 0, 0), opaque(kGreen));
  EXPECT_EQ(still(LiveSource::Display{1}).rect, (CaptureRect{0, 0, 960, 1080}));
  EXPECT_EQ(error_text(LiveSource::Display{2}),
            "capture target unavailable: display index 2 does not exist (2 displays available)");

  // An area on one display is cut to it; across both it is taken whole.
  EXPECT_EQ(still(LiveSource::Area{800, 100, 100, 50}).rect, (CaptureRect{800, 100, 100, 50}));
  EXPECT_EQ(still(LiveSource::Area{900, -20, 40, 50}).rect, (CaptureRect{900, 0, 40, 30}));
  EXPECT_EQ(still(LiveSource::Area{900, 100, 200, 50}).rect, (CaptureRect{900, 100, 200, 50}));
}

TEST_F(StillCaptureTest, AnAreaAcrossMonitorsOfDifferentSizeIsTakenWhole) {
  // A tall monitor on the left and a short one beside it: below the short
  // one the screen shows nothing, and a window lying there is on no display.
  set_monitors({{"left", 0, 0, 1200, 1080, true}, {"right", 1200, 0, 720, 600, false}});
  create_window({.x = 0, .y = 0, .width = 1200, .height = 1080, .color = kRed});
  create_window({.x = 1200, .y = 0, .width = 720, .height = 600, .color = kBlue});
  create_window({.x = 1200, .y = 600, .width = 720, .height = 480, .color = kGreen});
  struct Case {
    LiveSource::Area area;
    CaptureRect rect;
  };
  for (const Case& c : {
           // Its centre on the left monitor, then on the right one.
           Case{{150, 250, 1400, 350}, {150, 250, 1400, 350}},
           Case{{1100, 100, 700, 300}, {1100, 100, 700, 300}},
           // Reaching below the short monitor, and past the screen's edges:
           // cut to the span of the monitors it lies on.
           Case{{1000, 500, 600, 300}, {1000, 500, 600, 300}},
           Case{{-50, -40, 1500, 200}, {0, 0, 1450, 160}},
       }) {
    SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                                    << c.area.height);
    const StillImage image = still(c.area);
    EXPECT_EQ(image.rect, c.rect);
    ASSERT_EQ(image.width, static_cast<uint32_t>(c.rect.width));
    ASSERT_EQ(image.height, static_cast<uint32_t>(c.rect.height));
    // Each pixel is the monitor's colour under it, or blank below the short one.
    size_t wrong = 0;
    for (uint32_t y = 0; y < image.height; y += 7) {
      for (uint32_t x = 0; x < image.width; x += 7) {
        const double gx = c.rect.x + x, gy = c.rect.y + y;
        const uint32_t want = gx < 1200 ? opaque(kRed) : gy < 600 ? opaque(kBlue) : 0u;
        wrong += pixel_at(image, x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(StillCaptureTest, WindowAloneTakesTheWindowsFrame) {
  const xcb_window_t w = create_window({.x = 300, .y = 310, .width = 200, .height = 100, .color = kBlue});
  const StillImage image = still(LiveSource::Window{w}, window_alone());
  EXPECT_EQ(image.rect, (CaptureRect{300, 310, 200, 100}));
  ASSERT_EQ(image.width, 200u);
  ASSERT_EQ(image.height, 100u);
  EXPECT_EQ(pixel_at(image, 0, 0), opaque(kBlue));
  EXPECT_EQ(pixel_at(image, 199, 99), opaque(kBlue));
}

TEST_F(StillCaptureTest, WindowAloneWithoutKeptContentsShowsWhatCoversIt) {
  // Nothing keeps off-screen contents on a bare server, so the window's area
  // of the screen is what there is.
  const xcb_window_t w = create_window({.x = 300, .y = 300, .width = 200, .height = 100, .color = kBlue});
  create_window({.x = 400, .y = 300, .width = 200, .height = 100, .color = kRed});
  const StillImage image = still(LiveSource::Window{w}, window_alone());
  EXPECT_EQ(pixel_at(image, 50, 50), opaque(kBlue));
  EXPECT_EQ(pixel_at(image, 150, 50), opaque(kRed));
}

TEST_F(StillCaptureTest, WindowAloneReadsItsOwnContentsWhenTheyAreKept) {
  // A registered overlay turns on redirection; from then on a window's own
  // contents are read, also where another window covers it.
  const xcb_window_t overlay = create_window({.x = 0, .y = 0, .width = 50, .height = 50, .map = false});
  orvel_capture::x11::exclude_window(overlay);
  const xcb_window_t w = create_window({.x = 300, .y = 300, .width = 200, .height = 100, .color = kBlue});
  create_window({.x = 400, .y = 300, .width = 200, .height = 100, .color = kRed});
  const StillImage image = still(LiveSource::Window{w}, window_alone());
  orvel_capture::x11::include_window(overlay);
  EXPECT_EQ(image.rect, (CaptureRect{300, 300, 200, 100}));
  EXPECT_EQ(pixel_at(image, 50, 50), opaque(kBlue));
  EXPECT_EQ(pixel_at(image, 150, 50), opaque(kBlue));
}

TEST_F(StillCaptureTest, WindowThroughItsDisplayTakesTheApplicationsRegion) {
  const int32_t pid = glimara_test::kOtherPid;
  const xcb_window_t w = create_window({.x = 500, .y = 400, .width = 200, .height = 100, .pid = pid});
  EXPECT_EQ(still(LiveSource::Window{w}).rect, (CaptureRect{180, 0, 840, 780}));

  // Another window of the same application widens the region.
  create_window({.x = 1200, .y = 900, .width = 100, .height = 100, .pid = pid});
  EXPECT_EQ(still(LiveSource::Window{w}).rect, (CaptureRect{180, 0, 1440, 1080}));
}

TEST_F(StillCaptureTest, AStillThatDidNotChangeIsReportedInsteadOfCopied) {
  // 800 x 600 is read in several bands; changes in the first and the last
  // band must both be seen.
  const LiveSource area = LiveSource::Area{100, 100, 800, 600};
  create_window({.x = 150, .y = 150, .width = 100, .height = 100, .color = kRed});
  const StillImage before = still(area);
  ASSERT_EQ(before.width, 800u);

  std::vector<uint8_t> recycled(64, 7);
  auto same = capture_still_if_changed(area, {}, before, recycled);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_FALSE(*same);
  EXPECT_EQ(recycled.size(), 64u);  // left for the next still

  // A previous still that differs in one byte of the last row, or of the
  // first, or shows another rectangle, is a change: the still is all there.
  for (const size_t byte : {before.bgra.size() - 2, size_t{1}}) {
    StillImage altered = before;
    altered.bgra[byte] ^= 0x01;
    auto changed = capture_still_if_changed(area, {}, altered, recycled);
    ASSERT_TRUE(changed && *changed) << "byte " << byte;
    EXPECT_EQ((*changed)->rect, before.rect);
    EXPECT_TRUE((*changed)->bgra == before.bgra) << "byte " << byte;
  }
  const StillImage elsewhere = still(LiveSource::Area{101, 100, 800, 600});
  auto moved = capture_still_if_changed(area, {}, elsewhere, recycled);
  ASSERT_TRUE(moved && *moved);
  EXPECT_TRUE((*moved)->bgra == before.bgra);

  // The screen changes at the bottom of the area.
  create_window({.x = 600, .y = 650, .width = 40, .height = 40, .color = kGreen});
  auto after = capture_still_if_changed(area, {}, before, recycled);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(pixel_at(**after, 510, 560), opaque(kGreen));
  EXPECT_EQ(pixel_at(**after, 60, 60), opaque(kRed));
  EXPECT_TRUE((*after)->bgra == still(area).bgra);

  // A window's own contents are compared once they are read.
  const xcb_window_t w = create_window({.x = 1000, .y = 300, .width = 200, .height = 100, .color = kBlue});
  const StillImage window = still(LiveSource::Window{w}, window_alone());
  auto window_same = capture_still_if_changed(LiveSource::Window{w}, window_alone(), window, recycled);
  ASSERT_TRUE(window_same);
  EXPECT_FALSE(*window_same);
}

TEST_F(StillCaptureTest, RegisteredWindowsNeverShow) {
  // Painted once, on a window without background: nothing could repaint it,
  // so the green below the overlay can only come from kept contents.
  create_window({.x = 400, .y = 400, .width = 300, .height = 300, .color = kGreen, .paint_once = true});
  const xcb_window_t overlay =
      create_window({.x = 500, .y = 500, .width = 400, .height = 100, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(overlay);
  map_window(overlay);

  const StillImage image = still(LiveSource::Display{0});
  EXPECT_EQ(pixel_at(image, 550, 550), opaque(kGreen));
  EXPECT_NE(pixel_at(image, 800, 550), opaque(kRed));  // the desktop beside the window below
  EXPECT_TRUE(is_viewable(overlay)) << "the overlay must come back after the still";

  const StillImage area = still(LiveSource::Area{520, 520, 100, 40});
  EXPECT_EQ(pixel_at(area, 10, 10), opaque(kGreen));

  orvel_capture::x11::include_window(overlay);
  EXPECT_EQ(pixel_at(still(LiveSource::Display{0}), 550, 550), opaque(kRed));
}

// Whether the server keeps `window`'s contents off screen: only a
// redirected window has a pixmap to name.
bool redirected(xcb_connection_t* c, xcb_window_t window) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  xcb_free_pixmap(c, pixmap);
  return true;
}

// While the registry is paused (the pickers show and nothing reads the
// screen), a window that maps is not redirected, though a registered one
// is on screen; resumed, the registered window keeps every window
// redirected again, and a still leaves it out.
TEST_F(StillCaptureTest, APausedRegistryLetsWindowsMapUnredirected) {
  const xcb_window_t below =
      create_window({.x = 100, .y = 100, .width = 300, .height = 300, .color = kGreen});
  const xcb_window_t overlay =
      create_window({.x = 150, .y = 150, .width = 100, .height = 100, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(overlay);
  map_window(overlay);
  ASSERT_TRUE(redirected(conn(), below)) << "a registered window on screen keeps the others' contents";
  orvel_capture::x11::pause_redirection();
  EXPECT_FALSE(redirected(conn(), below));
  const xcb_window_t full = create_window({.x = 0, .y = 0, .width = 1280, .height = 720, .color = kBlue});
  EXPECT_FALSE(redirected(conn(), full)) << "a window mapped while paused has no pixmap of its own";
  xcb_destroy_window(conn(), full);
  orvel_capture::x11::resume_redirection();
  EXPECT_TRUE(redirected(conn(), below));
  // Its contents painted again once redirected, the window below shows
  // beneath the overlay.
  bool beneath = false;
  for (int i = 0; i < 250 && !beneath; ++i) {
    beneath = pixel_at(still(LiveSource::Display{0}), 200, 200) == opaque(kGreen);
    if (!beneath) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(beneath) << "the registered window shows in the still";
  orvel_capture::x11::include_window(overlay);
}

// The root's background set the plain way, as xsetroot does: a colour on
// the root itself and no _XROOTPMAP_ID; the server's default comes back
// with the object.
class PlainRootBackground {
 public:
  explicit PlainRootBackground(const char* colour) {
    ok_ = std::system(("xsetroot -solid '" + std::string(colour) + "'").c_str()) == 0;
  }
  ~PlainRootBackground() { (void)std::system("xsetroot -def"); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Where nothing publishes the desktop's background, what lies beneath a
// registered window is still what is really there: the root's own colour
// beside the window below, not black.
TEST_F(StillCaptureTest, RegisteredWindowsOverAPlainRootShowItsBackground) {
  PlainRootBackground background("#3366aa");
  ASSERT_TRUE(background.ok());
  delete_property(root(), "_XROOTPMAP_ID");
  create_window({.x = 400, .y = 400, .width = 120, .height = 300, .color = kGreen, .paint_once = true});
  const xcb_window_t bar =
      create_window({.x = 300, .y = 500, .width = 400, .height = 60, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(bar);
  map_window(bar);

  const StillImage image = still(LiveSource::Display{0});
  EXPECT_EQ(pixel_at(image, 310, 510), opaque(0x3366AA)) << "the root beneath the bar";
  EXPECT_EQ(pixel_at(image, 699, 559), opaque(0x3366AA));
  EXPECT_EQ(pixel_at(image, 450, 530), opaque(kGreen)) << "the window beneath the bar";
  EXPECT_TRUE(is_viewable(bar));

  const StillImage area = still(LiveSource::Area{320, 490, 100, 40});
  EXPECT_EQ(pixel_at(area, 10, 20), opaque(0x3366AA));

  orvel_capture::x11::include_window(bar);
  EXPECT_EQ(pixel_at(still(LiveSource::Display{0}), 310, 510), opaque(kRed));
}

// A bar with rounded ends is a shape of many rows: each row shows, at its own
// place, the windows beneath it, and the corners cut from the shape show the
// screen.
TEST_F(StillCaptureTest, ARoundedRegisteredWindowShowsWhatLiesBeneathEachOfItsRows) {
  const RoundedBar scene = rounded_bar_over_windows();
  const StillImage image = still(LiveSource::Display{0});
  for (size_t i = 0; i < scene.points.size(); ++i) {
    const auto [x, y] = scene.points[i];
    EXPECT_EQ(pixel_at(image, x, y), opaque(scene.beneath[i])) << "at " << x << ", " << y;
  }
  EXPECT_TRUE(is_viewable(scene.bar));
}

TEST_F(StillCaptureTest, RegisteredWindowsStayOutOfConcurrentStills) {
  create_window({.x = 400, .y = 400, .width = 300, .height = 300, .color = kGreen, .paint_once = true});
  const xcb_window_t overlay =
      create_window({.x = 500, .y = 500, .width = 100, .height = 100, .color = kRed, .map = false});
  orvel_capture::x11::exclude_window(overlay);
  map_window(overlay);
  std::vector<std::jthread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 5; ++i) {
        auto image = capture_still(LiveSource::Area{450, 450, 200, 200}, {});
        if (!image || pixel_at(*image, 100, 100) != opaque(kGreen)) ++failures;
      }
    });
  }
  threads.clear();
  orvel_capture::x11::include_window(overlay);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(is_viewable(overlay));
}

TEST_F(StillCaptureTest, LeavingOwnWindowsOutKeepsSettingsWindows) {
  const int32_t self = getpid();
  create_window(
      {.x = 100, .y = 700, .width = 300, .height = 200, .color = kRed, .title = "Main", .pid = self});
  create_window(
      {.x = 500, .y = 700, .width = 300, .height = 200, .color = kBlue, .title = "Settings", .pid = self});
  create_window({.x = 900,
                 .y = 700,
                 .width = 300,
                 .height = 200,
                 .color = kGreen,
                 .title = "Other",
                 .pid = glimara_test::kOtherPid});

  const StillImage with_own = still(LiveSource::Display{0});
  EXPECT_EQ(pixel_at(with_own, 200, 800), opaque(kRed));

  const StillImage without_own = still(LiveSource::Display{0}, StillOptions{false, true, false});
  EXPECT_NE(pixel_at(without_own, 200, 800), opaque(kRed));
  EXPECT_EQ(pixel_at(without_own, 600, 800), opaque(kBlue));
  EXPECT_EQ(pixel_at(without_own, 1000, 800), opaque(kGreen));
}

TEST(StillOptions, PackOneByteEach) {
  EXPECT_EQ((StillOptions{true, true, true}).bits(), 0x010101u);
  EXPECT_EQ(StillOptions::from_bits(0x000100), (StillOptions{false, true, false}));
  EXPECT_EQ(StillOptions::from_bits(0xFF0000), (StillOptions{false, false, true}));
  EXPECT_EQ(StillOptions::from_bits(0x01000000), StillOptions{});  // beyond the three bytes
}

TEST(AreaCropBox, RoundsOutwardsAndRefusesTinyBoxes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint32_t iw, ih;
    CaptureRect display, area;
    std::optional<CropBox> box;  // none: "area crop empty"
  };
  const Case cases[] = {
      // A 2x image: 100 x 50 points become 200 x 100 pixels.
      {2880, 1800, {0, 0, 1440, 900}, {10, 10, 100, 50}, CropBox{20, 20, 220, 120}},
      {1920, 1080, {0, 0, 1920, 1080}, {1900, 0, 100, 50}, CropBox{1900, 0, 1920, 50}},
      {960, 1080, {960, 0, 960, 1080}, {970, 5, 10, 10}, CropBox{10, 5, 20, 15}},
      {1920, 1080, {0, 0, 1920, 1080}, {10.5, 0, 10, 10}, CropBox{10, 0, 21, 10}},
      {1920, 1080, {0, 0, 1920, 1080}, {5, 5, 1, 1}, std::nullopt},
      {1, 1080, {0, 0, 1, 1080}, {0, 0, 1, 10}, std::nullopt},
      // Geometry no integer can hold is clamped, never converted blindly.
      {1920, 1080, {0, 0, 1920, 1080}, {kNaN, 0, 100, 100}, std::nullopt},
      {1920, 1080, {0, 0, 1920, 1080}, {1e300, 0, 100, 100}, std::nullopt},
      {1920, 1080, {0, 0, 1920, 1080}, {-1e300, 0, 2e300, 1e300}, CropBox{0, 0, 1920, 1080}},
      {1920, 1080, {0, 0, kNaN, kNaN}, {0, 0, 10, 10}, CropBox{0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                                    << c.area.height);
    auto box = area_crop_box(c.iw, c.ih, c.display, c.area);
    if (c.box) {
      ASSERT_TRUE(box) << box.error().text();
      EXPECT_EQ(*box, *c.box);
    } else {
      ASSERT_FALSE(box);
      EXPECT_EQ(box.error().text(), "encoder error: area crop empty");
    }
  }
}

}  // namespace
