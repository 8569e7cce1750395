// Scrolling captures of another application's window on a real X server with
// openbox: the area is picked in the pickers, the bar's Start scrolls the
// window through XTest wheel steps, and the stitched shot must be the page
// the window shows; manual scrolling, Escape during a run, and a page that
// never ends. Then the own-window snapshot tool saving one of our windows
// into the Desktop folder of a test home.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "app/page_picture.hpp"
#include "capture/scroll_driver.hpp"
#include "support/gallery.hpp"
#include "support/numbered_page.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/scroll_window.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/own_snapshot/own_snapshot.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_scrolling/scroll_preview.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace std::chrono_literals;
using page_picture::Picture;
using picker_test::wait_for;
using shot_scrolling::ScrollArea;

// Another application's process id.
constexpr int32_t kViewerPid = 0x3FFFFE10;

Picture page(uint32_t w, uint32_t rows) { return Picture::noise(w, rows, w * 131u + rows); }

// The pixels of a shot against the expected rows, colour bytes only.
::testing::AssertionResult same_colours(const CapturedShot& shot, const std::vector<uint8_t>& expected,
                                        uint32_t w, uint32_t h) {
  if (shot.width != w || shot.height != h)
    return ::testing::AssertionFailure()
           << "size " << shot.width << "x" << shot.height << ", expected " << w << "x" << h;
  const auto& px = *shot.pixels;
  for (size_t i = 0; i < expected.size(); i += 4) {
    if (std::memcmp(&px[i], &expected[i], 3) != 0) {
      const size_t p = i / 4;
      return ::testing::AssertionFailure() << "first difference at (" << p % w << ", " << p / w << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The fixture's pattern is an override-redirect window over the whole
// screen, above every managed window: the scrolled window must be seen, so
// the pattern goes to the bottom.
void lower_pattern_window() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, s->root), nullptr);
  if (tree != nullptr) {
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
      auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
      if (a && g && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE &&
          g->width == s->width_in_pixels && g->height == s->height_in_pixels && g->x == 0 && g->y == 0) {
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, kids[i], XCB_CONFIG_WINDOW_STACK_MODE, &below);
      }
      std::free(a);
      std::free(g);
    }
    std::free(tree);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

QPoint centre_of(QWidget* root, const char* id) {
  const auto r = element_rect_in(root, QString::fromLatin1(id));
  if (!r) return {};
  return root->mapToGlobal(r->center());
}

void click_at(QPoint p) {
  picker_test::move_pointer(p.x(), p.y());
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
}

// The pointer where the X server has it now.
QPoint pointer_now() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, s->root), nullptr);
  const QPoint p = r ? QPoint(r->root_x, r->root_y) : QPoint(-1, -1);
  std::free(r);
  xcb_disconnect(c);
  return p;
}

class ScrollingX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picker_test::start_environment();
    lower_pattern_window();
  }

  void SetUp() override {
    i18n::init("en-US");
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    test_support::set_env("XDG_DESKTOP_DIR", std::nullopt);
    orvel_app::settings::Settings s = flows_test::quiet_capture_settings(home_.path() / "shots");
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
  }
  void TearDown() override {
    shot_scrolling::close_shot_scroller(*state_);
    wait_for([] { return !picker_test::pointer_grabbed_by_someone(); });
    orvel_ui::work_pool().waitForDone(60000);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  // Picks `area` in the scrolling pickers with an XTest drag.
  void pick(const QRect& area, std::optional<AfterCaptureAction> action = std::nullopt) {
    open_shot_area_picker_with(*state_, ShotPickMode::Scrolling, std::nullopt, action);
    ASSERT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
    std::vector<ShotAreaPickerView*> views;
    for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers))
      views.push_back(qobject_cast<ShotAreaPickerView*>(h.data()));
    ASSERT_TRUE(wait_for([&] {
      for (auto* v : views)
        if (!v || !v->has_still()) return false;
      return picker_test::keyboard_grabbed_by_someone();
    }));
    ShotAreaPickerView* v =
        views.front()->window()->geometry().contains(area.topLeft()) ? views.front() : views.back();
    const QPoint a = area.topLeft(), b = area.topLeft() + QPoint(area.width(), area.height());
    picker_test::move_pointer(a.x(), a.y());
    ASSERT_TRUE(wait_for([&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(a); }));
    picker_test::press_button(1, true);
    ASSERT_TRUE(wait_for([&] { return v->dragging(); }));
    for (int i = 1; i <= 4; ++i)
      picker_test::move_pointer(a.x() + (b.x() - a.x()) * i / 4, a.y() + (b.y() - a.y()) * i / 4);
    ASSERT_TRUE(wait_for([&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(b); }));
    picker_test::press_button(1, false);
    ASSERT_TRUE(wait_for([&] { return shot_scrolling::current_scroll_bar(*state_) != nullptr; }))
        << "the scrolling selection opens the bar";
  }

  bool flow_ended() {
    return shot_scrolling::current_scroll_bar(*state_) == nullptr &&
           !state_->registry.registered(WindowSlot::ShotScrollPreview) &&
           state_->registry.list(WindowGroup::ShotAreaPickers).empty() && !shot_picking_active();
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"};
  test_support::TempDir home_{"scrolling-x11"};
  std::unique_ptr<AppState> state_;
  // The application's own wiring for the whole test.
  test_support::RealWiring wiring_;
};

TEST_F(ScrollingX11, StartScrollsTheWindowUnderThePickedAreaIntoOneTallShot) {
  // 360 rows shown of 1200; a fixed 24-row header; 3 clicks of 16 rows a step.
  const Picture p = page(320, 1200);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 200, 150, 360, 16, 24, kViewerPid);
  const auto [wx, wy] = window.origin();
  // The area holds the header and most of the window, away from its edges.
  const QRect area(wx + 20, wy + 10, 260, 300);
  pick(area);
  auto* bar = shot_scrolling::current_scroll_bar(*state_);
  EXPECT_EQ(bar->state_text(), "Area selected");
  const QRect bar_frame = bar->window()->frameGeometry();
  EXPECT_EQ(bar_frame.top(), area.bottom() + 1 + 8 + 4)
      << "the 48-high bar slot is 8 under the area, the pill in its middle";
  EXPECT_EQ(bar_frame.center().x(), area.center().x()) << "centred on it";
  EXPECT_TRUE(wait_for([&] { return bar->window()->isVisible(); }));

  click_at(centre_of(bar, "shot-scroll-start"));
  ASSERT_TRUE(wait_for([&] { return bar->mode() == shot_scrolling::ScrollBarMode::Auto; }))
      << "the bar's Start takes the click above the pickers";
  auto* preview = shot_scrolling::current_scroll_preview(*state_);
  ASSERT_NE(preview, nullptr);
  EXPECT_GE(preview->window()->geometry().left(), area.right()) << "the preview sits beside the area";
  EXPECT_TRUE(wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }))
      << "no grab while scrolling";
  ASSERT_TRUE(wait_for([&] { return preview->revision() >= 3; })) << "the preview grows while the run goes";
  // What the user sees: the screen with the bar and the preview beside the area.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    test_support::gallery::save_image(screen->grabWindow(0).toImage(), "scroll-run-screen");

  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s));
  EXPECT_EQ(window.offset(), window.max_offset()) << "scrolled to the end";
  const CapturedShot shot = *state_->latest_shot.whole();
  EXPECT_EQ(shot.mode, ShotMode::Scrolling);
  // The header appears once, at the top, followed by the rest of the page.
  EXPECT_TRUE(
      same_colours(shot, p.crop(20, 10, 260, 300 + window.max_offset()), 260, 300 + window.max_offset()));
  EXPECT_TRUE(wait_for([&] { return flow_ended(); })) << "bar, preview and pickers close";
  EXPECT_TRUE(wait_for([] {
    return !picker_test::pointer_grabbed_by_someone() && !picker_test::keyboard_grabbed_by_someone();
  }));
}

TEST_F(ScrollingX11, APreviewOverTheAreaStaysOutOfTheFramesItShows) {
  // Near the display's right edge the preview goes inside the area.
  const Picture p = page(320, 1000);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 860, 120, 400, 16, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  const ScrollArea area{wx + 10, wy + 20, 300, 360};
  ASSERT_GT(area.x + int32_t(area.width) + 12 + 216, picker_test::kMonitorW - 8) << "no room on the right";
  shot_scrolling::open_shot_scroller_ex(*state_, area, true, true);
  shot_scrolling::ShotScrollPreviewView* preview = nullptr;
  ASSERT_TRUE(wait_for([&] {
    preview = shot_scrolling::current_scroll_preview(*state_);
    return preview && preview->revision() >= 2;
  }));
  const QRect over = preview->window()->geometry();
  EXPECT_TRUE(QRect(area.x, area.y, area.width, area.height).intersects(over))
      << "the preview covers part of the area";
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s));
  EXPECT_TRUE(same_colours(*state_->latest_shot.whole(), p.crop(10, 20, 300, 360 + window.max_offset()), 300,
                           360 + window.max_offset()));
}

TEST_F(ScrollingX11, ManualRunFollowsTheUserUntilDone) {
  const Picture p = page(240, 900);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 400, 100, 300, 16, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  // An immediate manual run, as a URL command asks for it.
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{wx + 10, wy + 20, 200, 240}, true, false);
  auto* bar = shot_scrolling::current_scroll_bar(*state_);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(wait_for([&] { return bar->mode() == shot_scrolling::ScrollBarMode::Manual; }));
  EXPECT_EQ(bar->state_text(), "Scroll the area, then Done");
  shot_scrolling::ShotScrollPreviewView* preview = nullptr;
  ASSERT_TRUE(wait_for([&] {
    preview = shot_scrolling::current_scroll_preview(*state_);
    return preview && preview->revision() >= 1;
  }));
  for (uint32_t y = 50; y <= 400; y += 50) {
    const uint64_t seen = preview->revision();
    window.scroll_to(y);
    ASSERT_TRUE(wait_for([&] { return preview->revision() > seen; })) << "the preview catches up at " << y;
  }
  click_at(centre_of(bar, "shot-scroll-done"));
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 60s));
  EXPECT_EQ(window.wheel_clicks(), 0u) << "a manual run posts no wheel events";
  EXPECT_TRUE(same_colours(*state_->latest_shot.whole(), p.crop(10, 20, 200, 240 + 400), 200, 240 + 400));
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
  EXPECT_EQ(orvel_capture::last_scroll_target_pid(), kViewerPid) << "the run focused the viewer";
  // A new scrolling capture starts without a target: ending it must not
  // bring back this viewer (or, after its id is reused, a stranger).
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{wx + 10, wy + 20, 200, 240}, false, false);
  EXPECT_EQ(orvel_capture::last_scroll_target_pid(), 0);
}

// A manual run leaves the pointer to the user: it is not moved onto the
// area nor pressed there while the run starts, so Done pressed at once (or
// whenever the user gets to it) ends the run in a shot. A run that moved the
// pointer under a user's click sent Done into the page instead, and nothing
// ever ended the run.
TEST_F(ScrollingX11, AManualRunLeavesThePointerToTheUserAndDoneAtOnceEndsIt) {
  const Picture p = page(320, 2000);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 260, 170, 360, 16, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  const QRect area(wx + 20, wy + 10, 260, 300);
  // The user's pointer rests beside the area while the run starts.
  const QPoint rest(area.right() + 40, area.top() + 20);
  picker_test::move_pointer(rest.x(), rest.y());
  ASSERT_TRUE(wait_for([&] { return pointer_now() == rest; }));
  // The link's action goes with the stitched shot.
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{area.x(), area.y(), 260, 300}, true, false,
                                        AfterCaptureAction::Pin);
  auto* bar = shot_scrolling::current_scroll_bar(*state_);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(wait_for([&] { return bar->mode() == shot_scrolling::ScrollBarMode::Manual; }));
  shot_scrolling::ShotScrollPreviewView* preview = nullptr;
  ASSERT_TRUE(wait_for([&] {
    preview = shot_scrolling::current_scroll_preview(*state_);
    return preview && preview->revision() >= 1;
  })) << "the run began";
  EXPECT_EQ(pointer_now(), rest) << "the pointer stays where the user left it";
  EXPECT_EQ(window.offset(), 0u);
  click_at(centre_of(bar, "shot-scroll-done"));
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 60s)) << "Done ends the run";
  EXPECT_TRUE(same_colours(*state_->latest_shot.whole(), p.crop(20, 10, 260, 300), 260, 300));
  EXPECT_TRUE(wait_for([&] { return !state_->registry.list(WindowGroup::ShotPins).empty(); }))
      << "the shot is pinned as asked";
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
}

TEST_F(ScrollingX11, EscapeDuringARunEndsItLeavesNothingAndReleasesTheGrabs) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_save_to_file = true; });
  const Picture p = page(240, 12000);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 300, 120, 320, 16, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  pick(QRect(wx + 10, wy + 10, 200, 280), AfterCaptureAction::Pin);
  auto* bar = shot_scrolling::current_scroll_bar(*state_);
  click_at(centre_of(bar, "shot-scroll-start"));
  shot_scrolling::ShotScrollPreviewView* preview = nullptr;
  ASSERT_TRUE(wait_for([&] {
    preview = shot_scrolling::current_scroll_preview(*state_);
    return preview && preview->revision() >= 3;
  }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return flow_ended(); }))
      << "Escape in the target still reaches the pickers' monitors";
  // The session stops at its next check; the window stops moving.
  orvel_ui::work_pool().waitForDone(60000);
  const uint32_t offset = window.offset();
  QApplication::processEvents();
  EXPECT_LT(offset, window.max_offset());
  EXPECT_FALSE(state_->latest_shot) << "nothing is presented";
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotPins).empty())
      << "the cancelled flow's action goes with it";
  EXPECT_FALSE(fs::exists(home_.path() / "shots") && !fs::is_empty(home_.path() / "shots")) << "no file";
  EXPECT_TRUE(wait_for([] {
    return !picker_test::pointer_grabbed_by_someone() && !picker_test::keyboard_grabbed_by_someone();
  }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window.offset(), offset) << "nothing scrolls any more";
}

TEST_F(ScrollingX11, APageThatNeverEndsIsCutAtTheLengthBudget) {
  // 192 rows a step, far past the budget of 32768 rows. The area is tall
  // enough that a step the window draws late (a loaded machine) still
  // overlaps the next one.
  const Picture p = page(200, 40000);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 100, 60, 600, 64, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{wx, wy + 10, 200, 560}, true, true);
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 300s));
  const CapturedShot shot = *state_->latest_shot.whole();
  EXPECT_EQ(shot.height, shot_scrolling::kMaxStitchedPx);
  EXPECT_LT(window.offset(), window.max_offset()) << "the page had more";
  EXPECT_TRUE(same_colours(shot, p.crop(0, 10, 200, shot.height), 200, shot.height));
  ASSERT_NE(current_shot_toast(), nullptr);
  EXPECT_EQ(current_shot_toast()->message(), i18n::t("shot-scroll-truncated"));
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
}

// Lines that repeat exactly and a wheel that moves the page 14 rows a line
// where the lines are 16 apart: after the first step several distances fit
// alike and nothing yet tells which one the wheel moved. The run goes back
// and tries single lines, then ends with what it could place and says where
// the capture ends, rather than appending a seam it guessed.
TEST_F(ScrollingX11, APageWhoseRowsRepeatEndsWhereItCouldBePlacedAndSaysWhere) {
  const test_support::NumberedPage page(320, 300, 16, test_support::NumberedPage::Text::Bare);
  test_support::ScrollWindow window(page.bgra(), page.width(), page.rows(), 200, 150, 360, 14, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{wx + 16, wy + 10, 288, 300}, true, true);
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s));
  Picture expected{320, page.rows(), page.bgra()};
  EXPECT_TRUE(same_colours(*state_->latest_shot.whole(), expected.crop(16, 10, 288, 300), 288, 300))
      << "the first frame and nothing guessed after it";
  ASSERT_NE(current_shot_toast(), nullptr);
  EXPECT_EQ(current_shot_toast()->message(),
            "Capture ends at 300 px — the page repeats there and could not be matched beyond it");
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
  i18n::init("zh-CN");
  EXPECT_EQ(i18n::t_arg("shot-scroll-stopped-early", "height", "300"),
            "截图在 300 像素处结束：此处页面内容重复，之后的部分无法准确拼接");
  i18n::init("en-US");
}

// An area that cannot scroll: a black window whose wheel moves nothing,
// still, or with a caret blinking in it as a terminal's does. Start ends in
// the bar's word that auto-scroll did not move, ready for Manual; no
// one-frame shot is kept, saved or copied as if it had worked.
TEST_F(ScrollingX11, AutoScrollOverAnAreaThatCannotScrollSaysItDidNotMove) {
  for (const bool caret : {false, true}) {
    SCOPED_TRACE(caret ? "a blinking caret" : "still");
    // Two views of 400 rows: all black, and black with the caret's box. The
    // wheel's line is 0 rows: it never moves the page; the test flips views.
    std::vector<uint8_t> page(size_t{500} * 800 * 4, 0);
    for (size_t i = 3; i < page.size(); i += 4) page[i] = 255;
    for (uint32_t y = 420; y < 436; ++y)
      for (uint32_t x = 24; x < 32; ++x) std::memset(&page[(size_t{y} * 500 + x) * 4], 0xff, 4);
    test_support::ScrollWindow window(page, 500, 800, 200, 150, 400, 0, 0, kViewerPid);
    std::jthread blink;
    if (caret) {
      blink = std::jthread([&window](std::stop_token stop) {
        for (uint32_t n = 1; !stop.stop_requested(); ++n) {
          window.scroll_to(n % 2 == 1 ? 400 : 0);
          for (int i = 0; i < 30 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
        }
      });
    }
    const auto [wx, wy] = window.origin();
    pick(QRect(wx, wy, 500, 400));
    QPointer<shot_scrolling::ShotScrollBarView> bar = shot_scrolling::current_scroll_bar(*state_);
    ASSERT_TRUE(wait_for([&] { return bar->window()->isVisible(); }));
    click_at(centre_of(bar, "shot-scroll-start"));
    ASSERT_TRUE(wait_for([&] { return !bar || bar->mode() == shot_scrolling::ScrollBarMode::Auto; }));
    ASSERT_TRUE(wait_for([&] { return !bar || bar->mode() == shot_scrolling::ScrollBarMode::Ready; }, 120s))
        << "the run ends";
    ASSERT_TRUE(bar) << "the bar went, as after a capture";
    EXPECT_EQ(bar->state_text(), i18n::t("shot-scroll-try-manual"));
    EXPECT_EQ(shot_scrolling::current_scroll_bar(*state_), bar) << "the bar stays for Manual";
    EXPECT_TRUE(state_->latest_shot.empty()) << "no shot of the one frame";
    EXPECT_EQ(current_shot_toast(), nullptr);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(home_.path() / "shots", ec) || fs::is_empty(home_.path() / "shots", ec))
        << "nothing saved";
    blink = {};
    shot_scrolling::close_shot_scroller(*state_);
    ASSERT_TRUE(wait_for([&] { return flow_ended(); }));
  }
}

// 150 lines of their own, 300 alike, 50 more of their own: a log with a
// long run of one repeated message. The run gets through, or it says where
// the image ends; it never passes a cut image for the whole page.
TEST_F(ScrollingX11, ARunThatStallsInRepeatedRowsSaysWhereTheImageEnds) {
  using test_support::NumberedPage;
  const NumberedPage head(320, 150, 16, NumberedPage::Text::Varied, 3);
  const NumberedPage alike(320, 300, 16, NumberedPage::Text::Bare, 5);
  const NumberedPage tail(320, 50, 16, NumberedPage::Text::Varied, 7);
  std::vector<uint8_t> rows = head.bgra();
  rows.insert(rows.end(), alike.bgra().begin(), alike.bgra().end());
  rows.insert(rows.end(), tail.bgra().begin(), tail.bgra().end());
  const uint32_t height = head.rows() + alike.rows() + tail.rows();
  test_support::ScrollWindow window(rows, 320, height, 200, 150, 360, 16, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  shot_scrolling::open_shot_scroller_ex(*state_, ScrollArea{wx + 16, wy + 10, 288, 300}, true, true);
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 240s));
  const uint32_t got = state_->latest_shot.whole()->height;
  const uint32_t whole = 300 + window.max_offset();
  if (got < whole) {
    ASSERT_NE(current_shot_toast(), nullptr) << got << " of " << whole << " px, and nothing said";
    EXPECT_EQ(current_shot_toast()->message(),
              i18n::t_arg("shot-scroll-stopped-early", "height", std::to_string(got)));
  }
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
}

// The screen as the X server shows it now (our own windows included), as
// 0xRRGGBB per pixel.
QImage root_image() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* r = xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels,
                                              s->height_in_pixels, ~0u),
                                nullptr);
  QImage out;
  if (r != nullptr) {
    out = QImage(xcb_get_image_data(r), s->width_in_pixels, s->height_in_pixels, QImage::Format_RGB32).copy();
    std::free(r);
  }
  xcb_disconnect(c);
  return out;
}

// The pattern under everything at (x, y), dimmed by a black layer of `alpha`.
QColor dimmed_pattern(int x, int y, double alpha) {
  const QColor c = QColor::fromRgb(picker_test::pattern_rgb(x, y));
  auto dim = [&](int v) { return static_cast<int>(std::lround(v * (1 - alpha))); };
  return QColor(dim(c.red()), dim(c.green()), dim(c.blue()));
}

bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// While a run goes, the screen outside the area is dimmed (not blacked out),
// the area keeps its frame, and it stays so for the whole run: in the manual
// mode while the user scrolls, in the automatic mode while wheel steps and
// captures go on.
TEST_F(ScrollingX11, WhileARunGoesTheScreenOutsideTheAreaStaysDimmedAndFramed) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "automatic");
    const Picture p = page(320, 4000);
    test_support::ScrollWindow window(p.bgra, p.width, p.height, 200, 150, 360, 4, 0, kViewerPid);
    const auto [wx, wy] = window.origin();
    const QRect area(wx + 20, wy + 10, 260, 300);
    pick(area);
    auto* bar = shot_scrolling::current_scroll_bar(*state_);
    click_at(centre_of(bar, manual ? "shot-scroll-manual" : "shot-scroll-start"));
    shot_scrolling::ShotScrollPreviewView* preview = nullptr;
    ASSERT_TRUE(wait_for([&] {
      preview = shot_scrolling::current_scroll_preview(*state_);
      return preview && bar->mode() != shot_scrolling::ScrollBarMode::Ready;
    }));
    // Every time the picker over the area left the screen, even for one
    // capture, the user would see the dim and the frame flicker away.
    ShotAreaPickerView* over = nullptr;
    for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
      auto* v = qobject_cast<ShotAreaPickerView*>(h.data());
      if (v != nullptr && v->window()->geometry().contains(area.center())) over = v;
    }
    ASSERT_NE(over, nullptr);
    xcb_connection_t* watch = xcb_connect(nullptr, nullptr);
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch, static_cast<xcb_window_t>(over->window()->winId()), XCB_CW_EVENT_MASK,
                                 &structure);
    xcb_flush(watch);
    // Several looks while the run goes: every one shows the dim and the frame.
    const QPoint outside(150, 90);  // the desktop pattern, away from the window
    const uint32_t start_offset = window.offset();
    for (int look = 0; look < 6; ++look) {
      if (manual) window.scroll_to(window.offset() + 40);
      ASSERT_TRUE(wait_for([&] { return manual || window.offset() > start_offset + 8u * look; }));
      const QImage screen = root_image();
      ASSERT_FALSE(screen.isNull());
      if (look == 0)
        test_support::gallery::save_image(screen, manual ? "scroll-manual-run" : "scroll-auto-run");
      const QColor seen = screen.pixelColor(outside);
      EXPECT_TRUE(near(seen, dimmed_pattern(outside.x(), outside.y(), 184.0 / 255)))
          << "look " << look << ": " << seen.name().toStdString() << " where the dimmed desktop is "
          << dimmed_pattern(outside.x(), outside.y(), 184.0 / 255).name().toStdString();
      const QColor frame = screen.pixelColor(area.left() - 1, area.center().y());
      const QColor frame_below = screen.pixelColor(area.center().x(), area.bottom() + 1);
      EXPECT_GT(frame.blue(), frame.red() + 60) << "look " << look << ": the accent frame left of the area";
      EXPECT_GT(frame_below.blue(), frame_below.red() + 60) << "look " << look << ": and below it";
    }
    int unmaps = 0;
    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(watch)) {
      if ((e->response_type & 0x7F) == XCB_UNMAP_NOTIFY) ++unmaps;
      std::free(e);
    }
    xcb_disconnect(watch);
    EXPECT_EQ(unmaps, 0) << "the picker over the area left the screen while the run went";
    // What the failure message reports is read now: the finished run deletes the bar.
    const QPoint end_button = centre_of(bar, manual ? "shot-scroll-done" : "shot-scroll-stop");
    const QPoint bar_frame = bar->window()->frameGeometry().topLeft();
    const int mode_before = int(bar->mode());
    click_at(end_button);
    ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s))
        << "bar " << (shot_scrolling::current_scroll_bar(*state_) ? "open" : "gone") << "; clicked "
        << end_button.x() << "," << end_button.y() << " on the bar at " << bar_frame.x() << ","
        << bar_frame.y() << " in mode " << mode_before;
    ASSERT_TRUE(wait_for([&] { return flow_ended(); }));
    state_->latest_shot.clear();
  }
}

// The child of the root that holds `w` (a window manager's frame, or `w`).
xcb_window_t toplevel_of(xcb_connection_t* c, xcb_window_t w) {
  for (;;) {
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (t == nullptr) return w;
    const xcb_window_t parent = t->parent, root = t->root;
    std::free(t);
    if (parent == root || parent == XCB_WINDOW_NONE) return w;
    w = parent;
  }
}

// Whether `upper` is stacked above `lower` (both top-level on the root).
bool stacked_above(QWidget* upper, QWidget* lower) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t a = toplevel_of(c, static_cast<xcb_window_t>(upper->winId()));
  const xcb_window_t b = toplevel_of(c, static_cast<xcb_window_t>(lower->winId()));
  int ia = -1, ib = -1;
  if (auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, s->root), nullptr)) {
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
      if (kids[i] == a) ia = i;
      if (kids[i] == b) ib = i;
    }
    std::free(t);
  }
  xcb_disconnect(c);
  return ia > ib;
}

// The capture bar, open when the scrolling capture starts, stays under the
// pickers' dim for the whole automatic run, however the target is raised
// and activated.
TEST_F(ScrollingX11, TheCaptureBarStaysAwayUntilTheRunEnds) {
  auto* home = capture_control_bar::spawn_capture_control_bar(*state_);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(wait_for([&] { return home->window()->isVisible(); }));
  const Picture p = page(320, 3000);
  test_support::ScrollWindow window(p.bgra, p.width, p.height, 200, 150, 360, 4, 0, kViewerPid);
  const auto [wx, wy] = window.origin();
  const QRect area(wx + 20, wy + 10, 260, 300);
  pick(area);
  ShotAreaPickerView* over = nullptr;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
    auto* v = qobject_cast<ShotAreaPickerView*>(h.data());
    if (v != nullptr && v->window()->geometry().contains(home->window()->geometry().center())) over = v;
  }
  ASSERT_NE(over, nullptr);
  EXPECT_TRUE(stacked_above(over->window(), home->window())) << "before the run";
  auto* bar = shot_scrolling::current_scroll_bar(*state_);
  click_at(centre_of(bar, "shot-scroll-start"));
  for (uint32_t moved = 16; moved <= 96; moved += 16) {
    ASSERT_TRUE(wait_for([&] { return window.offset() >= moved; }));
    QApplication::processEvents();
    EXPECT_TRUE(stacked_above(over->window(), home->window())) << "with the page moved " << window.offset();
  }
  click_at(centre_of(bar, "shot-scroll-stop"));
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s));
  EXPECT_TRUE(wait_for([&] { return flow_ended(); }));
  capture_control_bar::close_capture_control_bar(*state_, 0);
}

// One of our windows with a picture that shows where each pixel is.
class PatternView : public View {
 public:
  explicit PatternView(QColor base) : base_(base) { setFixedSize(300, 200); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), base_);
    for (int x = 0; x < width(); x += 20) p.fillRect(x, 0, 10, height(), base_.darker(150 + x / 4));
    p.fillRect(20, 20, 60, 40, Qt::yellow);
  }

 private:
  QColor base_;
};

PatternView* open_pattern(QColor base, QPoint at, const char* title) {
  WindowOptions o;
  o.title = QString::fromLatin1(title);
  o.bounds = QRect(at, QSize(300, 200));
  auto* v = open_window(std::make_unique<PatternView>(base), o);
  return v;
}

fs::path only_png(const fs::path& folder) {
  fs::path found;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".png") found = e.path();
  return found;
}

TEST_F(ScrollingX11, OwnWindowSnapshotSavesTheNumberedWindowAsAPngOnTheDesktop) {
  PatternView* back = open_pattern(QColor(40, 90, 160), QPoint(100, 100), "First window");
  PatternView* front = open_pattern(QColor(160, 60, 40), QPoint(500, 200), "Second window");
  ASSERT_TRUE(wait_for([&] { return back->window()->isVisible() && front->window()->isVisible(); }));
  // The server's stacking order, not only Qt's idea of the active window:
  // the badges are numbered by it.
  auto position = [](QWidget* w) {
    const auto order = native::x11::stacking_order();
    const auto id = native::x11::window_of(w);
    const auto frame = id ? native::x11::frame_of(*id) : std::nullopt;
    const auto it = std::find(order.begin(), order.end(), frame ? *frame : 0u);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  };
  // Both managed and exposed first: a window the window manager maps after
  // the raise would land on top of it, and Qt asks for a window's activation
  // only once it has seen the window mapped, which raises it again.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(back->window()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(front->window()));
  ASSERT_TRUE(wait_for([&] { return position(front->window()) >= 0 && position(back->window()) >= 0; }));
  // The window manager handles requests in order: once the front window has
  // the focus, the back window's earlier activation is behind it. On a busy
  // machine Qt may still ask for the back window's activation after that, so
  // the badges are counted only from a moment the order held on both sides
  // of them.
  for (int attempt = 0; attempt < 5; ++attempt) {
    native::force_window_front(front->window());
    ASSERT_TRUE(wait_for([&] {
      return QApplication::activeWindow() == front->window() &&
             position(front->window()) > position(back->window());
    }));
    own_snapshot::show_window_badges(*state_);
    if (position(front->window()) > position(back->window())) break;
    own_snapshot::show_window_badges(*state_);  // a second call ends the mode
    ASSERT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::OwnShotBadges).empty(); }));
  }
  ASSERT_EQ(state_->registry.list(WindowGroup::OwnShotBadges).size(), 2u) << "one badge per visible window";
  ASSERT_EQ(state_->ui_shot_windows.size(), 2u);
  auto* badge1 = qobject_cast<WindowFrame*>(state_->registry.list(WindowGroup::OwnShotBadges)[0].data());
  ASSERT_NE(badge1, nullptr);
  const QRect frame = front->window()->frameGeometry();
  EXPECT_EQ(badge1->geometry().topLeft(), QPoint(frame.right() + 1 - 48, frame.top() + 8))
      << "badge 1 is the front window's";

  // "3" has no window: nothing happens and the badges stay.
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() != nullptr; }));
  picker_test::tap("3");
  QApplication::processEvents();
  EXPECT_EQ(state_->registry.list(WindowGroup::OwnShotBadges).size(), 2u);

  picker_test::tap("2");
  const fs::path desktop = home_.path() / "Desktop";
  ASSERT_TRUE(wait_for([&] { return !only_png(desktop).empty(); })) << "window 2 is saved";
  EXPECT_TRUE(state_->registry.list(WindowGroup::OwnShotBadges).empty()) << "the mode ended";
  const fs::path saved = only_png(desktop);
  EXPECT_TRUE(saved.filename().string().starts_with("Glimara-2-")) << saved;
  QImage got(QString::fromStdString(saved.string()));
  QImage want = back->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(got.size(), want.size());
  got = got.convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(got, want) << "the PNG is the back window's picture";
  EXPECT_EQ(QColor(got.pixel(30, 30)), QColor(Qt::yellow));

  // The chord toggles; Escape ends the mode without a picture.
  own_snapshot::show_window_badges(*state_);
  ASSERT_FALSE(state_->registry.list(WindowGroup::OwnShotBadges).empty());
  own_snapshot::show_window_badges(*state_);
  EXPECT_TRUE(state_->registry.list(WindowGroup::OwnShotBadges).empty());
  orvel_ui::work_pool().waitForDone(30000);
  size_t pngs = 0;
  for (auto& e : fs::directory_iterator(desktop))
    if (e.path().extension() == ".png") ++pngs;
  EXPECT_EQ(pngs, 1u);
}

// ---- real applications scrolled by hand -------------------------------------------------

extern "C" char** environ;

std::string fmt_line(const char* format, int n) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}

// Another application's window, started for the test under a title of its
// own, and closed with it.
class ForeignWindow {
 public:
  // `args` with "{title}" where the program takes its window title.
  explicit ForeignWindow(std::vector<std::string> args)
      : title_("scrolled by hand " + std::to_string(getpid()) + "-" + std::to_string(++serial_)) {
    for (auto& a : args)
      if (a == "{title}") a = title_;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  ~ForeignWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // The window's id, once it is mapped.
  std::string id() {
    if (id_.empty()) {
      picker_test::wait_for(
          [&] {
            id_ = command_output("xdotool search --onlyvisible --name '^" + title_ +
                                 "$' 2>/dev/null | head -1");
            return !id_.empty();
          },
          60s);
    }
    return id_;
  }
  // Its place on the root.
  QRect box() {
    const std::string shell = command_output("xdotool getwindowgeometry --shell " + id());
    auto value = [&](const char* key) {
      const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(shell, found, std::regex(std::string("\\b") + key + "=(\\d+)"));
        return found;
      }();
      return m.empty() ? 0 : std::stoi(m[1]);
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
  }

  static std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

 private:
  static inline int serial_ = 0;
  std::string title_;
  std::string id_;
  pid_t pid_ = -1;
};

// The screen's pixels in `r` once they hold still.
QImage settled(const QRect& r) {
  QImage last = root_image().copy(r);
  QImage now;
  picker_test::wait_for(
      [&] {
        std::this_thread::sleep_for(120ms);
        now = root_image().copy(r);
        const bool same = now == last;
        last = now;
        return same;
      },
      60s);
  return last;
}

// The numbers of the lines a picture shows, as OCR reads them; lines it
// cannot read between the first and the last are counted (a garbled row, a
// seam through a line): the area's edges may cut only the first and the last.
struct LinesRead {
  std::vector<int> numbers;
  uint32_t unreadable_inside = 0;
  std::string text;
};

LinesRead read_lines(const QImage& picture, const std::regex& numbered, const fs::path& folder) {
  static int serial = 0;
  const fs::path in = folder / ("ocr-" + std::to_string(++serial) + ".png");
  const fs::path out = folder / ("ocr-" + std::to_string(serial));
  // Twice the size: the terminal's small type reads without a slip.
  picture.scaled(picture.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .save(QString::fromStdString(in.string()));
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + in.string() + "' '" + out.string() +
                              "' --psm 6 -l eng >/dev/null 2>&1";
  LinesRead r;
  if (std::system(command.c_str()) != 0) return r;
  std::ifstream text(out.string() + ".txt");
  std::vector<std::optional<int>> lines;
  for (std::string line; std::getline(text, line);) {
    if (line.find_first_not_of(" \t\f\r") == std::string::npos) continue;
    r.text += line + "\n";
    std::smatch m;
    if (!std::regex_search(line, m, numbered)) {
      lines.push_back(std::nullopt);
      continue;
    }
    // Digits OCR takes for letters.
    std::string digits = m[1];
    for (char& ch : digits) {
      if (ch == 'O' || ch == 'o' || ch == 'D') ch = '0';
      if (ch == 'I' || ch == 'l' || ch == '|') ch = '1';
    }
    lines.push_back(std::stoi(digits));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i]) {
      r.numbers.push_back(*lines[i]);
    } else if (i > 0 && i + 1 < lines.size()) {
      ++r.unreadable_inside;
    }
  }
  return r;
}

// A user scrolls a real application under the area of a manual run: the
// wheel down and back up, a burst of page keys, a jump past the window;
// then Done. The saved picture, read back by OCR, holds every line from the
// first one shown once and in order: up to the last one shown when the run
// ends as a success, or up to where the capture ended when it said so.
TEST_F(ScrollingX11, LinesScrolledByHandComeOutOnceInOrderOrTheCaptureSaysWhereItEnded) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_save_to_file = true; });
  const fs::path files = home_.path() / "files";
  fs::create_directories(files);
  {
    std::ofstream log(files / "access.log");
    for (int i = 1; i <= 400; ++i) log << fmt_line("%04d  GET /api/items 200 OK", i) << "\n";
    std::ofstream numbered(files / "numbered.txt");
    for (int i = 1; i <= 300; ++i) numbered << fmt_line("line %03d of the numbered file", i) << "\n";
  }
  enum class App : uint8_t { Less, Xedit };
  struct Gesture {
    int notches;  // wheel notches, negative up; 0 for keys
    const char* keys = nullptr;
  };
  struct Case {
    const char* name;
    App app;
    std::vector<Gesture> gestures;
    bool ends_early;
    bool whole_window = false;  // the area takes in less's prompt line too
  };
  const Case cases[] = {
      {"less: down 5, up 2, down 6", App::Less, {{5}, {-2}, {6}}, false},
      {"less with its prompt in the area: down 5, up 2, down 6", App::Less, {{5}, {-2}, {6}}, false, true},
      {"less: down 3, two pages at once", App::Less, {{3}, {0, "space space"}, {2}}, true},
      {"xedit: down 4, up 2, down 5", App::Xedit, {{4}, {-2}, {5}}, false},
      {"xedit: down 2, a Page Down burst", App::Xedit, {{2}, {0, "Next Next Next"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool less = c.app == App::Less;
    std::unique_ptr<ForeignWindow> app;
    if (less) {
      app = std::make_unique<ForeignWindow>(std::vector<std::string>{"xterm",
                                                                     "-T",
                                                                     "{title}",
                                                                     "-geometry",
                                                                     "80x26+40+60",
                                                                     "-fa",
                                                                     "DejaVu Sans Mono",
                                                                     "-fs",
                                                                     "11",
                                                                     "-bg",
                                                                     "white",
                                                                     "-fg",
                                                                     "black",
                                                                     "-b",
                                                                     "0",
                                                                     "-bw",
                                                                     "0",
                                                                     "+sb",
                                                                     "-xrm",
                                                                     "XTerm*cursorBlink: false",
                                                                     "-e",
                                                                     "less",
                                                                     "--mouse",
                                                                     "-S",
                                                                     (files / "access.log").string()});
    } else {
      app = std::make_unique<ForeignWindow>(std::vector<std::string>{
          "xedit", "-title", "{title}", "-geometry", "520x740+40+40", (files / "numbered.txt").string()});
    }
    ASSERT_FALSE(app->id().empty()) << "the application shows its window";
    QRect box;
    ASSERT_TRUE(wait_for([&] { return (box = app->box()).height() > 300; }, 60s));
    // The text itself: in the terminal whole lines above less's prompt (or
    // with it); in the editor the text pane right of its scroll bar and
    // under its header.
    const int line = box.height() / 26;
    const QRect area = less ? QRect(box.x() + 2, box.y(), 520, (c.whole_window ? 26 : 23) * line)
                            : QRect(box.x() + 30, box.y() + 150, 400, box.height() - 170);
    const std::regex numbered(less ? "([0-9OoDIl|]{4}) +GET" : "([0-9OoDIl|]{3}) +of the");
    const LinesRead before = read_lines(settled(area), numbered, files);
    ASSERT_GE(before.numbers.size(), 10u) << before.text;

    shot_scrolling::open_shot_scroller_ex(
        *state_, ScrollArea{area.x(), area.y(), uint32_t(area.width()), uint32_t(area.height())}, true,
        false);
    auto* bar = shot_scrolling::current_scroll_bar(*state_);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_for([&] { return bar->mode() == shot_scrolling::ScrollBarMode::Manual; }));
    ASSERT_TRUE(wait_for([&] {
      auto* preview = shot_scrolling::current_scroll_preview(*state_);
      return preview && preview->revision() >= 1;
    })) << "the run began";
    const QPoint centre = area.center();
    for (const Gesture& g : c.gestures) {
      const QImage was = settled(area);
      std::string command;
      if (g.keys != nullptr) {
        command = "xdotool windowactivate --sync " + app->id() + " mousemove --sync " +
                  std::to_string(centre.x()) + " " + std::to_string(centre.y()) + " key --delay 30 " + g.keys;
      } else {
        command = "xdotool mousemove --sync " + std::to_string(centre.x()) + " " +
                  std::to_string(centre.y()) + " click --repeat " + std::to_string(std::abs(g.notches)) +
                  " --delay 60 " + (g.notches > 0 ? "5" : "4");
      }
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      ASSERT_TRUE(wait_for([&] { return root_image().copy(area) != was; }, 60s)) << "the page moved";
      settled(area);
      // The user looks at where the page went before the next gesture, as
      // a hand does: the run takes a look every 140 ms.
      std::this_thread::sleep_for(700ms);
    }
    const LinesRead after = read_lines(settled(area), numbered, files);
    ASSERT_FALSE(after.numbers.empty()) << after.text;
    click_at(centre_of(bar, "shot-scroll-done"));
    ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }, 120s)) << "Done ends the run";
    // What the capture says is read as it shows: reading the picture back
    // below can take longer than a toast stays on a loaded machine.
    const auto ends_said = [&]() -> std::optional<QString> {
      const ShotToastView* t = current_shot_toast();
      if (t == nullptr || !t->message().startsWith("Capture ends")) return std::nullopt;
      return t->message();
    };
    std::optional<QString> said_early;
    if (c.ends_early) (void)wait_for([&] { return (said_early = ends_said()).has_value(); });
    const CapturedShot shot = *state_->latest_shot.whole();
    ASSERT_TRUE(shot.saved_path) << "saved to a file";
    const QImage saved(QString::fromStdString(shot.saved_path->string()));
    ASSERT_EQ(saved.height(), int(shot.height));
    const LinesRead got = read_lines(saved, numbered, files);
    ASSERT_FALSE(got.numbers.empty()) << got.text;
    EXPECT_EQ(got.unreadable_inside, 0u) << got.text;
    EXPECT_EQ(got.numbers.front(), before.numbers.front()) << got.text;
    for (size_t i = 1; i < got.numbers.size(); ++i) {
      ASSERT_EQ(got.numbers[i], got.numbers[i - 1] + 1) << "every line once and in order:\n" << got.text;
    }
    ASSERT_TRUE(wait_for([&] { return flow_ended(); }));
    if (c.ends_early) {
      EXPECT_LT(got.numbers.back(), after.numbers.back()) << got.text;
      ASSERT_TRUE(said_early) << "the capture says it ended early";
      // A jump over lines that look alike may read as either: nothing after
      // it overlapped, or it overlapped in more than one place. Either way
      // the toast says where the picture ends.
      const QString said = *said_early;
      const std::string height = std::to_string(shot.height);
      EXPECT_TRUE(said == i18n::t_arg("shot-scroll-stopped-jump", "height", height) ||
                  said == i18n::t_arg("shot-scroll-stopped-early", "height", height))
          << said.toStdString();
    } else {
      EXPECT_EQ(got.numbers.back(), after.numbers.back()) << got.text;
      EXPECT_FALSE(ends_said()) << ends_said().value_or(QString()).toStdString();
    }
    if (current_shot_toast() != nullptr) close_shot_toast();
    state_->latest_shot.clear();
  }
  i18n::init("zh-CN");
  EXPECT_EQ(i18n::t_arg("shot-scroll-stopped-jump", "height", "480"),
            "截图在 480 像素处结束：页面一次移动超出了区域能显示的范围，之后的内容与已截取的部分没有重叠");
  i18n::init("en-US");
  EXPECT_EQ(i18n::t_arg("shot-scroll-stopped-jump", "height", "480"),
            "Capture ends at 480 px — the page moved further than the area shows at once, and nothing after "
            "it overlapped what was captured");
}

}  // namespace
