// The window helpers on a real X server with a real window manager: levels
// keep their order, excluded windows never reach a capture, input holes let
// clicks through to the window beneath.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "capture/scroll_driver.hpp"
#include "capture/still.hpp"
#include "capture/x11/exclusion.hpp"
#include "support/gallery.hpp"
#include "ui/background.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/placement.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/view.hpp"
#include "ui/widgets/tooltips.hpp"

namespace {

using namespace orvel_ui;
using foundation_test::Observer;
using foundation_test::wait_for;
using foundation_test::wait_frozen;

// A view of one colour that counts the presses it gets.
class ColourView : public View {
 public:
  explicit ColourView(QColor colour) : colour_(colour) {}
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }
  void mousePressEvent(QMouseEvent*) override { ++presses; }

 private:
  QColor colour_;
};

WindowOptions options(QRect bounds, WindowLevel level) {
  WindowOptions o;
  o.title_bar = false;
  o.kind = WindowKind::PopUp;
  o.level = level;
  o.focus = false;
  o.movable = false;
  o.bounds = bounds;
  return o;
}

// Where the server has the top-level `w` on the root.
QPoint server_origin(xcb_connection_t* c, QWidget* w) {
  const auto id = native::x11::window_of(w);
  if (!id) return {};
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_translate_coordinates_reply_t* r =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *id, root, 0, 0), nullptr);
  QPoint p = r ? QPoint(r->dst_x, r->dst_y) : QPoint();
  std::free(r);
  return p;
}

class FoundationWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { foundation_test::ensure_desktop(); }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    native::RECORDING_ACTIVE = false;
    native::BAR_IN_CAPTURE = false;
  }

  ColourView* open(QColor colour, const WindowOptions& o) {
    auto* v = open_window(std::make_unique<ColourView>(colour), o);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(v->window()));
    return v;
  }

  Observer x_;
};

TEST_F(FoundationWindows, AHigherLevelStaysAboveALowerOneThatIsRaised) {
  ColourView* plain = open(Qt::gray, options(QRect(40, 40, 300, 200), WindowLevel::Normal));
  ColourView* bar = open(Qt::blue, options(QRect(100, 100, 400, 200), WindowLevel::Bar));
  ColourView* overlay = open(Qt::red, options(QRect(200, 150, 400, 200), WindowLevel::Overlay));
  ASSERT_TRUE(wait_for([&] { return x_.above(overlay, bar) && x_.above(bar, plain); }));

  // Raised the plain Qt way, as any code (or the window manager) may do.
  bar->window()->raise();
  xcb_flush(native::x11::connection());  // the request leaves Qt's buffer without its event loop
  ASSERT_TRUE(wait_frozen([&] { return x_.above(bar, overlay); })) << "the raise never reached the server";
  EXPECT_TRUE(wait_for([&] { return x_.above(overlay, bar); }));

  // Raised through the helper: to the top of its level only.
  stacking::raise(bar);
  plain->window()->raise();
  EXPECT_TRUE(wait_for([&] { return x_.above(overlay, bar) && x_.above(bar, plain); }));
  const std::vector<QWidget*> order = stacking::stacked_windows();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], bar->window());
  EXPECT_EQ(order[1], overlay->window());

  // Clicked by the user: the window manager raises it, the helper answers.
  x_.click(150, 120);
  ASSERT_TRUE(wait_for([&] { return bar->presses == 1; }));
  EXPECT_TRUE(wait_for([&] { return x_.above(overlay, bar); }));
}

TEST_F(FoundationWindows, ALevelGivenWhileShownSurvivesHidingAndShowingAgain) {
  ColourView* toast = open(Qt::darkGray, options(QRect(300, 300, 300, 60), WindowLevel::Normal));
  EXPECT_FALSE(x_.has_state(toast, "_NET_WM_STATE_ABOVE"));
  stacking::set_level(toast, WindowLevel::Overlay);
  EXPECT_TRUE(wait_for([&] { return x_.has_state(toast, "_NET_WM_STATE_ABOVE"); }));
  toast->window()->hide();
  QTest::qWait(100);
  toast->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(toast->window()));
  EXPECT_TRUE(wait_for([&] { return x_.has_state(toast, "_NET_WM_STATE_ABOVE"); }));

  stacking::set_level(toast, WindowLevel::Normal);
  EXPECT_TRUE(wait_for([&] { return !x_.has_state(toast, "_NET_WM_STATE_ABOVE"); }));
  toast->window()->hide();
  QTest::qWait(100);
  toast->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(toast->window()));
  QTest::qWait(200);
  EXPECT_FALSE(x_.has_state(toast, "_NET_WM_STATE_ABOVE"));
}

// Whether a still of `area` shows a pixel of `colour`.
bool capture_shows(const QRect& area, QColor colour) {
  using namespace orvel_capture;
  auto still =
      macos::snapshot::capture_still(LiveSource::Area{area.x(), area.y(), static_cast<uint32_t>(area.width()),
                                                      static_cast<uint32_t>(area.height())},
                                     {});
  if (!still) return false;
  for (size_t i = 0; i + 3 < still->bgra.size(); i += 4) {
    if (std::abs(still->bgra[i] - colour.blue()) < 8 && std::abs(still->bgra[i + 1] - colour.green()) < 8 &&
        std::abs(still->bgra[i + 2] - colour.red()) < 8)
      return true;
  }
  return false;
}

TEST_F(FoundationWindows, ExcludedWindowsNeverReachACapture) {
  const QColor magenta(255, 0, 255);
  const QRect area(300, 300, 200, 150);
  WindowOptions o = options(area, WindowLevel::Overlay);
  o.capture = CaptureVisibility::WhileRecording;
  ColourView* overlay = open(magenta, o);
  EXPECT_TRUE(native::is_excluded(overlay));

  // While a recording runs the overlay belongs in it: the capture sees it,
  // which also shows that the window has painted.
  native::RECORDING_ACTIVE = true;
  native::apply_capture_visibility();
  EXPECT_FALSE(native::is_excluded(overlay));
  ASSERT_TRUE(wait_for([&] { return capture_shows(area, magenta); }));

  native::RECORDING_ACTIVE = false;
  native::apply_capture_visibility();
  ASSERT_TRUE(native::is_excluded(overlay));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(capture_shows(area.adjusted(-20, -20, 20, 20), magenta));
    QTest::qWait(0);
  }
  EXPECT_TRUE(overlay->window()->isVisible());

  // Hidden it leaves the list (while one is on it every window is kept
  // redirected), and it is back on it before it maps again.
  overlay->window()->hide();
  EXPECT_FALSE(native::is_excluded(overlay));
  EXPECT_TRUE(orvel_capture::x11::excluded_windows().empty());
  overlay->window()->show();
  EXPECT_TRUE(native::is_excluded(overlay));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(capture_shows(area.adjusted(-20, -20, 20, 20), magenta));
    QTest::qWait(0);
  }

  // A destroyed window leaves the list.
  const auto id = static_cast<xcb_window_t>(overlay->window()->winId());
  delete overlay->window();
  const auto list = orvel_capture::x11::excluded_windows();
  EXPECT_EQ(std::find(list.begin(), list.end(), id), list.end());
}

// The dim the server lays over a shown window is the dim a paint of the
// window gives: the area picker's first frame, darkened on the server, and
// the paint that follows it look the same.
TEST_F(FoundationWindows, ADimLaidOnTheServerIsTheDimAPaintGives) {
  using namespace orvel_capture;
  const QRect area(300, 300, 200, 150);
  const auto centre = [&]() -> std::optional<QColor> {
    auto still = macos::snapshot::capture_still(LiveSource::Area{390, 365, 20, 20}, {});
    if (!still || still->bgra.size() < size_t{20} * 20 * 4) return std::nullopt;
    const uint8_t* p = &still->bgra[(size_t{10} * still->width + 10) * 4];
    return QColor(p[2], p[1], p[0]);
  };
  for (const QColor colour :
       {QColor(255, 0, 255), QColor(40, 200, 90), QColor(255, 255, 255), QColor(3, 3, 3)}) {
    SCOPED_TRACE(colour.name().toStdString());
    ColourView* view = open(colour, options(area, WindowLevel::Overlay));
    ASSERT_TRUE(wait_for([&] { return centre() == colour; })) << "the window painted";
    EXPECT_TRUE(native::x11::screen_shows_through_new_windows()) << "no compositor here";

    ASSERT_TRUE(native::x11::darken_on_server(view, 0.4f));
    native::x11::sync();
    QImage painted(1, 1, QImage::Format_RGB32);
    painted.fill(colour);
    QPainter(&painted).fillRect(painted.rect(), QColor::fromRgbF(0, 0, 0, 0.4f));
    const QColor want = painted.pixelColor(0, 0);
    const std::optional<QColor> got = centre();
    ASSERT_TRUE(got);
    EXPECT_LE(std::abs(got->red() - want.red()), 1)
        << got->name().toStdString() << " for " << want.name().toStdString();
    EXPECT_LE(std::abs(got->green() - want.green()), 1);
    EXPECT_LE(std::abs(got->blue() - want.blue()), 1);

    view->window()->hide();
    EXPECT_FALSE(native::x11::darken_on_server(view, 0.4f)) << "nothing shown to darken";
    delete view->window();
  }
}

TEST_F(FoundationWindows, ClicksInsideAHoleReachTheWindowBeneath) {
  ColourView* below = open(Qt::green, options(QRect(100, 100, 600, 400), WindowLevel::Normal));
  ColourView* overlay = open(Qt::red, options(QRect(50, 50, 800, 600), WindowLevel::Overlay));
  ASSERT_TRUE(wait_for([&] { return x_.above(overlay, below); }));
  const QRect hole(200, 200, 100, 100);
  native::set_overlay_hole(overlay, hole);
  EXPECT_EQ(native::overlay_hole(overlay), hole);
  ASSERT_TRUE(
      wait_for([&] { return !x_.input_covers(overlay, 250, 250) && x_.input_covers(overlay, 150, 150); }));

  x_.click(250, 250);
  ASSERT_TRUE(wait_for([&] { return below->presses == 1; })) << "overlay presses " << overlay->presses;
  EXPECT_EQ(overlay->presses, 0);

  struct Case {
    QPoint at;
    const char* where;
  };
  const Case outside[] = {
      {{150, 150}, "beside the hole"}, {{300, 250}, "on its right edge"}, {{250, 300}, "on its bottom edge"}};
  int expected = 0;
  for (const Case& c : outside) {
    SCOPED_TRACE(c.where);
    x_.click(c.at.x(), c.at.y());
    ++expected;
    EXPECT_TRUE(wait_for([&] { return overlay->presses == expected; }));
  }
  EXPECT_EQ(below->presses, 1);

  // While synthetic input runs the whole overlay lets the pointer through.
  orvel_capture::begin_overlay_passthrough();
  native::set_overlay_hole(overlay, hole);
  ASSERT_TRUE(wait_for([&] { return !x_.input_covers(overlay, 150, 150); }));
  x_.click(150, 150);
  EXPECT_TRUE(wait_for([&] { return below->presses == 2; })) << "overlay presses " << overlay->presses;
  orvel_capture::end_overlay_passthrough();

  // Removing the hole makes the whole window solid again.
  native::set_overlay_hole(overlay, std::nullopt);
  EXPECT_EQ(native::overlay_hole_count(), 0u);
  ASSERT_TRUE(wait_for([&] { return x_.input_covers(overlay, 250, 250); }));
  x_.click(250, 250);
  EXPECT_TRUE(wait_for([&] { return overlay->presses == expected + 1; }));
  EXPECT_EQ(below->presses, 2);
}

TEST_F(FoundationWindows, AClosedWindowTakesItsHoleWithIt) {
  ColourView* below = open(Qt::green, options(QRect(100, 100, 600, 400), WindowLevel::Normal));
  ColourView* first = open(Qt::red, options(QRect(50, 50, 800, 600), WindowLevel::Overlay));
  native::set_overlay_hole(first, QRect(200, 200, 100, 100));
  ASSERT_EQ(native::overlay_hole_count(), 1u);
  first->window()->close();  // closed without clearing the hole
  ASSERT_TRUE(wait_for([&] { return native::overlay_hole_count() == 0; }));

  ColourView* second = open(Qt::red, options(QRect(50, 50, 800, 600), WindowLevel::Overlay));
  EXPECT_FALSE(native::overlay_hole(second).has_value());
  ASSERT_TRUE(wait_for([&] { return x_.above(second, below) && x_.input_covers(second, 250, 250); }));
  x_.click(250, 250);
  EXPECT_TRUE(wait_for([&] { return second->presses == 1; }));
  EXPECT_EQ(below->presses, 0);
}

TEST_F(FoundationWindows, PickersHearKeysAndClicksMeantForOtherApplications) {
  ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);  // another application has the keyboard
  native::install_picker_monitors();
  // The input monitor starts beside the UI thread; it listens once it is there.
  ASSERT_TRUE(wait_for([] { return native::global_picker_monitor_running(); }));
  x_.key(0xff1b, true);  // Escape
  x_.key(0xff1b, false);
  EXPECT_TRUE(wait_for([] { return native::PICKER_CANCEL.exchange(false); }));

  x_.move_pointer(700, 500);
  x_.right_click();
  EXPECT_TRUE(wait_for([] { return native::PICKER_CANCEL.exchange(false); }));

  x_.key(0xffe1, true);  // Shift_L, held while the arrow goes down
  x_.key(0xff51, true);  // Left
  x_.key(0xff51, false);
  EXPECT_TRUE(wait_for([] { return native::PICKER_NUDGE.load() == 0x101; }));
  x_.key(0xffe1, false);

  // The picker letters, the translate letter among them.
  for (const uint32_t letter : {U't', U'l'}) {
    x_.key(letter, true);
    x_.key(letter, false);
    EXPECT_TRUE(wait_for([letter] { return native::PICKER_LETTER.exchange(0) == letter; })) << char(letter);
  }

  native::remove_picker_monitors();
  EXPECT_FALSE(native::global_picker_monitor_running());

  // Closing the pickers while the monitor still starts leaves none behind.
  native::install_picker_monitors();
  native::remove_picker_monitors();
  orvel_ui::work_pool().waitForDone();  // the start has finished and posted its monitor
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(native::global_picker_monitor_running());
}

// A view that counts the keys it gets, modifiers aside.
class KeyView : public View {
 public:
  KeyView() { setFocusPolicy(Qt::StrongFocus); }
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const int k = e->key();
    if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta) ++keys;
  }
};

TEST_F(FoundationWindows, ChordsNameTheKeyNotTheCharacterItTypes) {
  WindowOptions o = options(QRect(300, 300, 300, 200), WindowLevel::Normal);
  o.kind = WindowKind::Normal;
  o.focus = true;
  auto* view = open_window(std::make_unique<KeyView>(), o);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  view->setFocus();
  ASSERT_TRUE(wait_for([&] { return QGuiApplication::focusWindow() == view->window()->windowHandle(); }));

  native::set_picker_chord(0, "shift-2");  // Shift+2 types "@" on this keyboard
  native::set_picker_chord(1, "cmd-shift-c");
  native::install_picker_monitors();
  struct Case {
    std::vector<uint32_t> keysyms;
    uint32_t hit;
  };
  const Case cases[] = {{{0xffe1, '2'}, 1}, {{0xffe3, 0xffe1, 'c'}, 2}};
  for (const Case& c : cases) {
    for (uint32_t k : c.keysyms) x_.key(k, true);
    for (auto k = c.keysyms.rbegin(); k != c.keysyms.rend(); ++k) x_.key(*k, false);
    EXPECT_TRUE(wait_for([&] { return native::PICKER_CHORD_HIT.load() == c.hit; })) << c.hit;
    native::PICKER_CHORD_HIT = 0;
  }
  // The chords were the pickers', not the window's.
  QTest::qWait(100);
  EXPECT_EQ(view->keys, 0);
  native::remove_picker_monitors();
  x_.key('2', true);
  x_.key('2', false);
  EXPECT_TRUE(wait_for([&] { return view->keys == 1; }));
}

// Bars never take the focus, and their chips still show their tooltips,
// which stay out of captures as their bar does.
TEST_F(FoundationWindows, ChipsOfABarThatNeverTakesTheFocusShowTheirTooltips) {
  WindowOptions o = options(QRect(200, 500, 300, 60), WindowLevel::Bar);
  o.capture = CaptureVisibility::WithBar;
  auto* bar = open(Qt::darkBlue, o);
  auto* chip = new QWidget(bar);
  chip->setGeometry(10, 10, 40, 40);
  chip->show();
  int built = 0;
  widgets::set_tooltip(chip, [&built] {
    ++built;
    return widgets::chip_hover_tip_keys("Record", QString("Ctrl+R"), theme::ThemePalette::dark());
  });
  ASSERT_FALSE(bar->window()->isActiveWindow());
  // The pointer goes where the server has the chip, which a loaded window
  // manager may place after Qt shows the window.
  ASSERT_TRUE(wait_for(
      [&] { return server_origin(x_.conn(), bar->window()) == bar->window()->geometry().topLeft(); }));
  const QPoint over = chip->mapToGlobal(QPoint(20, 20));
  x_.move_pointer(over.x() - 5, over.y());
  QTest::qWait(50);
  x_.move_pointer(over.x(), over.y());
  ASSERT_TRUE(wait_for([] {
    return widgets::current_tooltip() != nullptr && widgets::current_tooltip()->isVisible();
  })) << "no tooltip over a chip of an inactive bar";
  EXPECT_EQ(built, 1);
  // Moving over the chip keeps the tooltip as it is.
  const QPointer<QWidget> first = widgets::current_tooltip();
  for (int i = 1; i <= 5; ++i) {
    x_.move_pointer(over.x() + i, over.y() + i);
    QTest::qWait(60);
  }
  EXPECT_EQ(widgets::current_tooltip(), first.data());
  EXPECT_EQ(built, 1);
  const QRect tip = widgets::current_tooltip()->geometry();
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(tip));
  EXPECT_GT(tip.top(), over.y());  // below the pointer, clear of it
  // Kept out of captures with its bar.
  EXPECT_TRUE(wait_for([] { return native::is_excluded(widgets::current_tooltip()); }));
  x_.move_pointer(900, 900);
  EXPECT_TRUE(wait_for([] { return widgets::current_tooltip() == nullptr; }));
}

TEST_F(FoundationWindows, TaskbarPresenceFollowsTheSwitch) {
  WindowOptions o = options(QRect(100, 100, 300, 200), WindowLevel::Normal);
  o.kind = WindowKind::Normal;
  o.title_bar = true;
  o.title = "Settings";
  ColourView* normal = open(Qt::white, o);
  ColourView* popup = open(Qt::black, options(QRect(500, 100, 200, 100), WindowLevel::Overlay));
  EXPECT_TRUE(wait_for([&] { return x_.has_state(popup, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_TRUE(wait_for([&] { return !x_.has_state(normal, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_TRUE(x_.has_state(popup, "_NET_WM_STATE_ABOVE"));

  native::set_dock_icon_hidden(true);
  EXPECT_TRUE(wait_for([&] { return x_.has_state(normal, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  // Nothing brings the application back while it is hidden.
  native::set_activation_policy(native::ActivationPolicy::Regular);
  QTest::qWait(0);
  EXPECT_TRUE(x_.has_state(normal, "_NET_WM_STATE_SKIP_TASKBAR"));

  // Windows shown later keep out of it too: one shown again, and a dialog
  // that never went through open_window.
  normal->window()->hide();
  ASSERT_TRUE(wait_for([&] { return x_.stack_index(normal) < 0 || !normal->window()->isVisible(); }));
  QTest::qWait(100);
  normal->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(normal->window()));
  EXPECT_TRUE(wait_for([&] { return x_.has_state(normal, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  QWidget dialog;
  dialog.setWindowTitle("dialog");
  dialog.setGeometry(300, 400, 200, 100);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(wait_for([&] { return x_.has_state(&dialog, "_NET_WM_STATE_SKIP_TASKBAR"); }));

  native::set_dock_icon_hidden(false);
  EXPECT_TRUE(wait_for([&] { return !x_.has_state(normal, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_TRUE(wait_for([&] { return !x_.has_state(&dialog, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_TRUE(x_.has_state(popup, "_NET_WM_STATE_SKIP_TASKBAR"));
}

TEST_F(FoundationWindows, PickersCoverTheirDisplayAndTakeTheKeyboard) {
  WindowOptions o;
  o.title = "Orvel Overlay 0";
  o.title_bar = false;
  o.kind = WindowKind::PopUp;
  o.full_screen_picker = true;
  o.background = WindowBackground::Transparent;
  o.show = false;
  ColourView* picker = open_window(std::make_unique<ColourView>(QColor(0, 0, 0, 60)), o);
  picker->window()->setGeometry(10, 10, 100, 100);  // wherever it was left
  native::activate_overlay_windows();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->window()));
  EXPECT_EQ(picker->window()->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_TRUE(wait_for([&] { return QGuiApplication::focusWindow() == picker->window()->windowHandle(); }));
  // Above an ordinary window that was raised after it.
  ColourView* plain = open(Qt::gray, options(QRect(40, 40, 300, 200), WindowLevel::Normal));
  plain->window()->raise();
  EXPECT_TRUE(wait_for([&] { return x_.above(picker, plain); }));
}

TEST_F(FoundationWindows, ShotOverlaysAreHiddenByTheirExactTitle) {
  ColourView* exact = open(Qt::red, options(QRect(100, 100, 200, 100), WindowLevel::Overlay));
  exact->window()->setWindowTitle("Orvel Shot Overlay");
  ColourView* spaced = open(Qt::blue, options(QRect(400, 100, 200, 100), WindowLevel::Overlay));
  spaced->window()->setWindowTitle("Orvel Shot Overlay ");
  native::hide_shot_overlay_windows();
  EXPECT_FALSE(exact->window()->isVisible());
  EXPECT_TRUE(exact->window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(spaced->window()->isVisible());
}

TEST_F(FoundationWindows, ToastsAndOverlaysGoWhereTheRulesSay) {
  ColourView* toast = open(Qt::darkGray, options(QRect(0, 0, 300, 48), WindowLevel::Normal));
  native::place_toast_window(toast);
  const QRectF visible(toast->window()->screen()->availableGeometry());
  const QRect expected = native::toast_frame(visible, QSizeF(300, 48)).toAlignedRect();
  EXPECT_TRUE(wait_for([&] { return toast->window()->geometry() == expected; }))
      << toast->window()->geometry().x() << "," << toast->window()->geometry().y();
  EXPECT_EQ(stacking::level_of(toast->window()), WindowLevel::Overlay);
  EXPECT_TRUE(native::is_excluded(toast));  // no recording runs: kept out of captures

  ColourView* bar = open(Qt::darkBlue, options(QRect(600, 900, 400, 56), WindowLevel::Normal));
  native::style_bar_window(bar, 480, 72);
  EXPECT_EQ(bar->window()->size(), QSize(480, 72));
  EXPECT_EQ(bar->window()->geometry().center().x(), QRect(600, 900, 400, 56).center().x());
  EXPECT_EQ(native::BAR_WINDOW_NUMBER.load(), static_cast<int64_t>(bar->window()->winId()));
  EXPECT_EQ(stacking::level_of(bar->window()), WindowLevel::Bar);
  native::BAR_IN_CAPTURE = true;
  native::apply_capture_visibility();
  EXPECT_FALSE(native::is_excluded(bar));
}

TEST_F(FoundationWindows, WithoutACompositorPanelsAreOpaqueWithAShapedEdge) {
  ASSERT_FALSE(native::x11::compositor_running());
  WindowOptions o = options(QRect(200, 200, 300, 80), WindowLevel::Bar);
  o.background = WindowBackground::Blurred;
  o.corner_radius = 16;
  ColourView* panel = open(Qt::white, o);
  auto* frame = qobject_cast<WindowFrame*>(panel->window());
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->translucent());
  EXPECT_FALSE(frame->mask().isEmpty());
  EXPECT_FALSE(frame->mask().contains(QPoint(0, 0)));    // the corner is cut away
  EXPECT_TRUE(frame->mask().contains(QPoint(150, 40)));  // the middle is there
}

TEST_F(FoundationWindows, WithACompositorPanelsAreTranslucentAndRounded) {
  // What lies beneath is a plain window of no options: the program moves its
  // own windows out from under a bar that came after them (a moment after
  // they open, which on a loaded machine comes before the panel is drawn),
  // and this one must stay put.
  QWidget beneath(nullptr, Qt::Window | Qt::FramelessWindowHint);
  QPalette green = beneath.palette();
  green.setColor(QPalette::Window, QColor(0, 200, 0));
  beneath.setPalette(green);
  beneath.setAutoFillBackground(true);
  beneath.setGeometry(150, 150, 500, 300);
  beneath.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
  ASSERT_TRUE(wait_for([&] { return server_origin(x_.conn(), &beneath) == QPoint(150, 150); }));
  const pid_t compositor = test_support::spawn_quiet({"xcompmgr"});
  ASSERT_GT(compositor, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{compositor};
  ASSERT_TRUE(wait_for([] { return native::x11::compositor_running(); }));
  EXPECT_FALSE(native::x11::screen_shows_through_new_windows()) << "the compositor keeps every window apart";

  WindowOptions o = options(QRect(200, 200, 300, 80), WindowLevel::Bar);
  o.background = WindowBackground::Blurred;
  o.corner_radius = 16;
  QWidget* panel = open_window(std::make_unique<QWidget>(), o);  // the frame paints every pixel
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
  auto* frame = qobject_cast<WindowFrame*>(panel->window());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->translucent());
  EXPECT_TRUE(frame->mask().isEmpty());
  // What a user sees: the window beneath through the cut corner and, faintly,
  // through the panel itself.
  // The panel's area as a capture sees it, the colour at `at` within it.
  const QRect area(200, 200, 300, 80);
  std::optional<orvel_capture::StillImage> still;
  auto pixel = [&](QPoint at) {
    const size_t i = (static_cast<size_t>(at.y()) * still->width + static_cast<size_t>(at.x())) * 4;
    return QColor(still->bgra[i + 2], still->bgra[i + 1], still->bgra[i]);
  };
  const QColor panel_colour = frame->palette().color(QPalette::Window);
  QColor corner, middle;
  EXPECT_TRUE(wait_for([&] {
    auto taken = orvel_capture::macos::snapshot::capture_still(
        orvel_capture::LiveSource::Area{area.x(), area.y(), static_cast<uint32_t>(area.width()),
                                        static_cast<uint32_t>(area.height())},
        {});
    if (!taken || taken->width != 300 || taken->height != 80) return false;
    still = std::move(*taken);
    corner = pixel(QPoint(1, 1));
    middle = pixel(QPoint(150, 40));
    return corner.green() > 180 && corner.red() < 40 &&
           std::abs(middle.red() - panel_colour.red() * 92 / 100) < 12 && middle.green() > middle.red();
  })) << "corner "
      << corner.name().toStdString() << ", middle " << middle.name().toStdString();
  if (still) {
    const QImage seen(still->bgra.data(), static_cast<int>(still->width), static_cast<int>(still->height),
                      static_cast<qsizetype>(still->width) * 4, QImage::Format_ARGB32);
    test_support::gallery::save_image(seen.convertToFormat(QImage::Format_RGB32),
                                      "window-blurred-composited");
  }
}

// A window that Escape or Ctrl+W closes closes once per press: held down,
// the key's repeats would reach the window that takes the keyboard next.
TEST_F(FoundationWindows, TheCloseKeysActOncePerPressNotOnTheirRepeats) {
  const std::pair<const char*, QKeyCombination> keys[] = {
      {"Escape", QKeyCombination(Qt::Key_Escape)},
      {"Ctrl+W", QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
  };
  for (const auto& [name, combination] : keys) {
    SCOPED_TRACE(name);
    WindowOptions o = options(QRect(300, 300, 240, 120), WindowLevel::Normal);
    o.kind = WindowKind::Normal;
    o.focus = true;
    o.escape_closes = true;
    ColourView* view = open(Qt::gray, o);
    QWidget* frame = view->window();
    const auto send = [&](bool repeat) {
      QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), QString(),
                      repeat);
      QApplication::sendEvent(frame, &press);
      return press.isAccepted();
    };
    EXPECT_TRUE(send(true)) << "the repeat is used up, not passed on";
    EXPECT_TRUE(frame->isVisible()) << "a repeat closed the window";
    EXPECT_TRUE(send(false));
    EXPECT_FALSE(frame->isVisible()) << "a press did not close the window";
  }
}

TEST_F(FoundationWindows, AFramelessWindowMovesWhenItsBackgroundIsDragged) {
  WindowOptions o = options(QRect(300, 300, 240, 120), WindowLevel::Normal);
  o.movable = true;
  QWidget* view = open_window(std::make_unique<QWidget>(), o);  // leaves every press to the background
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  ASSERT_TRUE(wait_for([&] { return x_.stack_index(view) >= 0; }));
  // Where it opened, as the server and Qt both have it.
  ASSERT_TRUE(wait_for([&] {
    return server_origin(x_.conn(), view->window()) == QPoint(300, 300) &&
           view->window()->geometry().topLeft() == QPoint(300, 300);
  }));
  const QPoint before = view->window()->geometry().topLeft();
  x_.move_pointer(400, 350);
  // The press must find the window there, however late the server has it.
  ASSERT_TRUE(wait_for([&] { return view->window()->underMouse(); }));
  x_.button(true);
  for (int i = 1; i <= 10; ++i) {
    x_.move_pointer(400 + i * 15, 350 + i * 10);
    QTest::qWait(0);
  }
  // The window follows the pointer: 150 px right and 100 px down.
  EXPECT_TRUE(wait_for([&] { return view->window()->geometry().topLeft() == before + QPoint(150, 100); }))
      << view->window()->geometry().x() << "," << view->window()->geometry().y();
  x_.button(false);
  x_.move_pointer(700, 700);
  QTest::qWait(0);
  EXPECT_TRUE(wait_for([&] { return view->window()->geometry().topLeft() == before + QPoint(150, 100); }));
}

}  // namespace

namespace {

using namespace orvel_ui;

// On a screen scaled by 2 the input shape is cut in the server's pixels, and
// a window's frame read from the server comes back in logical pixels.
// The scale applies to the process's application, so this runs in a process
// of its own (as ctest runs every test).
TEST(FoundationWindowsScaled, HolesAndFramesAreInTheRightPixels) {
  if (QCoreApplication::instance() == nullptr) setenv("QT_SCALE_FACTOR", "2", 1);
  foundation_test::ensure_desktop();
  if (qApp->devicePixelRatio() != 2) GTEST_SKIP() << "the application was made unscaled by an earlier test";
  foundation_test::Observer x;
  ColourView* below = open_window(std::make_unique<ColourView>(Qt::green),
                                  options(QRect(50, 50, 300, 200), WindowLevel::Normal));
  ColourView* overlay = open_window(std::make_unique<ColourView>(Qt::red),
                                    options(QRect(25, 25, 400, 300), WindowLevel::Overlay));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(below->window()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
  ASSERT_TRUE(foundation_test::wait_for([&] { return x.above(overlay, below); }));
  native::set_overlay_hole(overlay, QRect(100, 100, 50, 50));  // 200,200 to 300,300 on the server
  ASSERT_TRUE(foundation_test::wait_for(
      [&] { return !x.input_covers(overlay, 250, 250) && x.input_covers(overlay, 150, 150); }));
  EXPECT_TRUE(x.input_covers(overlay, 310, 250));
  x.click(250, 250);
  EXPECT_TRUE(foundation_test::wait_for([&] { return below->presses == 1; }));
  x.click(150, 150);
  EXPECT_TRUE(foundation_test::wait_for([&] { return overlay->presses == 1; }));
  EXPECT_EQ(below->presses, 1);
  // Where the window is, in the same logical pixels as its geometry.
  EXPECT_EQ(native::window_frame_top_left(overlay)->topLeft().toPoint(),
            overlay->window()->frameGeometry().topLeft());
  delete overlay->window();
  delete below->window();
}

TEST(FoundationWindowPosition, AFrameMovedBehindQtsBackIsToldToQt) {
  foundation_test::ensure_desktop();
  WindowOptions o;
  o.title_bar = false;
  o.focus = false;
  o.bounds = QRect(200, 150, 240, 160);
  auto* v = open_window(std::make_unique<View>(), o);
  QWidget* w = v->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  foundation_test::Observer x;
  xcb_connection_t* c = x.conn();
  const auto id = native::x11::window_of(w);
  ASSERT_TRUE(id);
  ASSERT_TRUE(foundation_test::wait_for([&] { return native::x11::frame_of(*id) != id; }))
      << "the window manager should frame the window";
  ASSERT_TRUE(foundation_test::wait_for([&] { return server_origin(c, w) == w->geometry().topLeft(); }));
  QTest::qWait(2300);  // past the checks that follow a window's opening

  // Move the manager's frame the way a manager may, without telling the
  // window: its position relative to the frame stays, so no event comes.
  const xcb_window_t frame = *native::x11::frame_of(*id);
  const uint32_t on = 1, off = 0;
  xcb_change_window_attributes(c, frame, XCB_CW_OVERRIDE_REDIRECT, &on);
  const uint32_t at[] = {500, 400};
  xcb_configure_window(c, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
  xcb_change_window_attributes(c, frame, XCB_CW_OVERRIDE_REDIRECT, &off);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const QPoint moved = server_origin(c, w);
  ASSERT_NE(moved, QPoint(200, 150));
  QTest::qWait(200);
  ASSERT_NE(w->geometry().topLeft(), moved) << "Qt should not have heard of the move";

  EXPECT_TRUE(native::resync_window_position(w));
  EXPECT_TRUE(foundation_test::wait_for([&] { return w->geometry().topLeft() == moved; }));
  EXPECT_EQ(w->mapToGlobal(QPoint(0, 0)), moved);
  EXPECT_FALSE(native::resync_window_position(w)) << "nothing to tell once they agree";
  delete w;
}

}  // namespace
