// The capture control bar and the record bar on a real X server with
// openbox: where they open, how the bar grows upwards and stays on the
// screen, drop-downs placed above it by real clicks, and the swap back that
// recovers from a stale window handle.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>

#include "app/recording/recovery.hpp"
#include "bar_support.hpp"
#include "support/small_disk.hpp"
#include "support/take_walk.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/app_bar_options.hpp"
#include "ui/windows/capture_control_bar/bar_chip.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/bar_switching.hpp"

namespace {

using orvel_ui::WindowSlot;

using namespace bar_test;
using ccb::BarDropdownKind;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::RecordBarStyle;
using orvel_ui::AppState;

class BarWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { foundation_test::ensure_desktop(); }
  void TearDown() override {
    if (st) {
      ccb::close_bar_dropdown(*st);
      ccb::close_capture_control_bar(*st, 0);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
  }
  ccb::CaptureControlBarView* spawn() {
    auto* v = ccb::spawn_capture_control_bar(*st);
    EXPECT_NE(v, nullptr);
    if (v) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(v->window()));
    }
    return v;
  }
  // Where the server has the window's top-left corner.
  QPoint server_origin(const QWidget* w) const {
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        x.conn(), xcb_translate_coordinates(x.conn(), static_cast<xcb_window_t>(w->winId()), x.root(), 0, 0),
        nullptr);
    const QPoint at = r != nullptr ? QPoint(r->dst_x, r->dst_y) : QPoint(-99999, -99999);
    std::free(r);
    return at;
  }
  // A frameless window of one colour over the lower half of the primary
  // screen, beneath the bars.
  static void show_below(QWidget& below, const QColor& colour) {
    below.setWindowFlags(Qt::FramelessWindowHint);
    below.setAutoFillBackground(true);
    QPalette pal = below.palette();
    pal.setColor(QPalette::Window, colour);
    below.setPalette(pal);
    const QRect d = QGuiApplication::primaryScreen()->geometry();
    below.setGeometry(d.adjusted(0, d.height() / 2, 0, 0));
    below.show();
  }
  // The colour the screen shows at `p`, as another client reads it.
  QColor screen_pixel(QPoint p) const {
    xcb_get_image_reply_t* img =
        xcb_get_image_reply(x.conn(),
                            xcb_get_image(x.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(p.x()),
                                          int16_t(p.y()), 1, 1, ~0u),
                            nullptr);
    QColor c;
    if (img != nullptr && xcb_get_image_data_length(img) >= 4) {
      const uint8_t* px = xcb_get_image_data(img);
      c = QColor(px[2], px[1], px[0]);
    }
    std::free(img);
    return c;
  }
  static bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
  }
  // The point of the chip's centre on the screen.
  static QPoint centre_of(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

  Home home;
  Flows flows;
  foundation_test::Observer x;
  std::unique_ptr<AppState> st;
};

TEST_F(BarWindows, OpensAtTheBottomCentreOfThePrimaryDisplay) {
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  QRect d = QGuiApplication::primaryScreen()->geometry();
  QWidget* win = v->window();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(423, 64); }));
  ASSERT_TRUE(foundation_test::wait_for([&] { return server_origin(win) == win->geometry().topLeft(); }));
  EXPECT_EQ(win->geometry().bottom() + 1, d.bottom() + 1 - 28);
  EXPECT_NEAR(win->geometry().center().x(), d.center().x(), 1);
  EXPECT_EQ(win->windowTitle(), QString::fromLatin1(ccb::kBarTitle));
  // A wider, taller bar keeps its horizontal centre and its bottom edge.
  QPoint before = win->geometry().center();
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.last_source = CaptureSourceKind::Display;
    s.recording.bar_style = RecordBarStyle::Labeled;
  });
  st->notify(orvel_ui::kAllStateChanges);
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(648, 80); }));
  EXPECT_NEAR(win->geometry().center().x(), before.x(), 1);
  EXPECT_EQ(win->geometry().bottom() + 1, d.bottom() + 1 - 28) << "a taller bar grows upwards";
}

// A bar the user dragged away from the bottom centre stays where it was left
// when its content changes; before a drag it is placed by the display, not
// by a geometry the window manager may not have confirmed yet.
TEST_F(BarWindows, ABarTheUserDraggedGrowsWhereItWasLeft) {
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  QWidget* win = v->window();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(423, 64); }));
  ASSERT_TRUE(foundation_test::wait_for([&] { return server_origin(win) == win->geometry().topLeft(); }));
  const QRect opened = win->geometry();
  // The bar's left margin, inside its rounded corners: the frame's own
  // background, which drags the window.
  const QPoint grip = opened.topLeft() + QPoint(5, opened.height() / 2);
  const QPoint by(-300, -400);
  x.move_pointer(grip.x(), grip.y());
  x.button(true);
  for (int step = 1; step <= 8; ++step) {
    x.move_pointer(grip.x() + by.x() * step / 8, grip.y() + by.y() * step / 8);
  }
  x.button(false);
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->geometry().topLeft() == opened.topLeft() + by; }))
      << win->geometry().x() << "," << win->geometry().y();
  const QRect dragged = win->geometry();

  st->bar.mode = ccb::CaptureBarMode::Record;
  st->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.last_source = CaptureSourceKind::Display;
    s.recording.bar_style = RecordBarStyle::Labeled;
  });
  st->notify(orvel_ui::kAllStateChanges);
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(648, 80); }));
  ASSERT_TRUE(foundation_test::wait_for([&] { return server_origin(win) == win->geometry().topLeft(); }));
  EXPECT_NEAR(win->geometry().center().x(), dragged.center().x(), 1);
  EXPECT_EQ(win->geometry().bottom(), dragged.bottom()) << "grown upwards from where the user left it";
}

// The crash-recovery banner adds a tall row: the bar grows upwards, and the
// banner's buttons stay on the screen's available area.
TEST_F(BarWindows, TheRecoveryBannerGrowsTheBarUpwardsAndItsButtonsStayOnScreen) {
  const QColor below_colour(20, 200, 60);
  QWidget below;
  show_below(below, below_colour);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  QWidget* win = v->window();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(423, 64); }));
  const QRect before = win->geometry();
  st->warnings.incomplete = orvel_app::recovery::IncompleteRecording{.path = "/tmp/none.pelmora",
                                                                     .name = "Take",
                                                                     .duration_ms = 61000,
                                                                     .modified = {},
                                                                     .size_bytes = 1 << 20};
  st->notify(orvel_ui::kAllStateChanges);
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->height() == 64 + 116; })) << win->height();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->geometry().bottom() == before.bottom(); }))
      << win->geometry().bottom() << " != " << before.bottom();
  EXPECT_NEAR(win->geometry().center().x(), before.center().x(), 1);
  const QRect avail = win->screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(win->geometry()));
  // Where the server has the window, as another client sees it.
  ASSERT_TRUE(foundation_test::wait_for([&] { return server_origin(win) == win->geometry().topLeft(); }));
  for (const char16_t* id : {u"recovery-discard", u"recovery-restore", u"crash-recovery"}) {
    QWidget* w = orvel_ui::find_element(v, id);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(avail.contains(global)) << QString::fromUtf16(id).toStdString() << " at " << global.y() << "+"
                                        << global.height() << " of " << avail.bottom();
  }

  // The bar's rounded corners show what lies beneath them.
  if (auto* frame = qobject_cast<orvel_ui::WindowFrame*>(win); frame && !frame->translucent()) {
    const QRect g = win->geometry();
    for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
      const QPoint in = corner + QPoint(corner.x() == g.left() ? 1 : -1, corner.y() == g.top() ? 1 : -1);
      EXPECT_TRUE(foundation_test::wait_for([&] { return near(screen_pixel(in), below_colour); }))
          << in.x() << "," << in.y() << " " << screen_pixel(in).name().toStdString();
    }
  }

  // The banner gone, the bar shrinks back to where it was.
  st->warnings.incomplete.reset();
  st->notify(orvel_ui::kAllStateChanges);
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->geometry() == before; }))
      << win->geometry().x() << "," << win->geometry().y() << " " << win->width() << "x" << win->height()
      << " vs " << before.x() << "," << before.y();
}

// The record bar's window opens at the size of an hour-long timer; once the
// bar is in it, the window takes the bar's content width (470 for "00:00" in
// the compact style, 402 in the labeled one) at the bottom centre, and its
// rounded corners show what lies beneath.
TEST_F(BarWindows, TheRecordBarWindowTakesItsContentSizeAtTheBottomCentre) {
  const QColor below_colour(20, 200, 60);
  QWidget below;
  show_below(below, below_colour);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  const QRect d = QGuiApplication::primaryScreen()->geometry();
  for (const bool labeled : {false, true}) {
    SCOPED_TRACE(labeled ? "labeled" : "compact");
    auto s = home.settings();
    s.recording.bar_style = labeled ? RecordBarStyle::Labeled : RecordBarStyle::Compact;
    st = home.state(std::move(s));
    test_support::walk_take(st->take, orvel_ui::RecordingPhase::Countdown);
    orvel_ui::windows::spawn_record_bar(*st);
    ASSERT_TRUE(st->registry.registered(WindowSlot::RecordBar));
    QPointer<QWidget> win = st->registry.registered(WindowSlot::RecordBar)->window();
    const QSize wanted = labeled ? QSize(402, 72) : QSize(470, 56);
    ASSERT_TRUE(foundation_test::wait_for([&] { return win && win->size() == wanted; }))
        << (win ? win->width() : -1) << "x" << (win ? win->height() : -1);
    // The window manager may show the resized window elsewhere for a moment
    // before the move that goes with the resize.
    const auto placed = [&] {
      const QRect at = win->geometry();
      return server_origin(win) == at.topLeft() && at.bottom() == d.bottom() - 28 &&
             std::abs(at.center().x() - d.center().x()) <= 1;
    };
    foundation_test::wait_for(placed);
    const QRect g = win->geometry();
    EXPECT_EQ(g.bottom() + 1, d.bottom() + 1 - 28);
    EXPECT_NEAR(g.center().x(), d.center().x(), 1);
    EXPECT_TRUE(win->screen()->availableGeometry().contains(g));
    // The corners are cut round: the window beneath shows there, the bar's
    // own surface a little further in.
    if (auto* frame = qobject_cast<orvel_ui::WindowFrame*>(win.data()); frame && !frame->translucent()) {
      for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
        const QPoint in = corner + QPoint(corner.x() == g.left() ? 1 : -1, corner.y() == g.top() ? 1 : -1);
        EXPECT_TRUE(foundation_test::wait_for([&] { return near(screen_pixel(in), below_colour); }))
            << in.x() << "," << in.y() << " " << screen_pixel(in).name().toStdString();
      }
      EXPECT_TRUE(foundation_test::wait_for([&] { return !near(screen_pixel(g.center()), below_colour); }))
          << "the bar itself is drawn";
    }
    orvel_ui::windows::close_record_bar(*st, 0);
    ASSERT_TRUE(foundation_test::wait_for([&] { return win.isNull() || !win->isVisible(); }));
    orvel_ui::state::set_app_state(nullptr);
    st.reset();
  }
}

// On every display size the tests use, each bar with every extra row opened
// at the bottom centre grows upwards and stays wholly on the available area.
TEST(BarPlacement, EveryBarStaysOnTheAvailableAreaOfEveryDisplaySize) {
  const QSize displays[] = {{1920, 1080}, {1280, 720}, {1024, 768}, {800, 600}, {1200, 800}, {2400, 800}};
  // Compact screenshot bar, labeled recording bar; without rows and with all.
  const QSize bars[] = {{423, 64}, {648, 80}};
  const qreal all_rows = ccb::extra_rows_height({true, true, true, true});
  for (const QSize d : displays) {
    // A panel along the bottom, as a desktop may have.
    for (const int panel : {0, 40}) {
      const QRect screen(QPoint(0, 0), d);
      const QRect avail = screen.adjusted(0, 0, 0, -panel);
      for (const QSize bar : bars) {
        SCOPED_TRACE(std::to_string(d.width()) + "x" + std::to_string(d.height()) + " panel " +
                     std::to_string(panel) + " bar " + std::to_string(bar.width()));
        const QRect opened((d.width() - bar.width()) / 2, d.height() - bar.height() - ccb::kBottomGap,
                           bar.width(), bar.height());
        const QSize grown(bar.width(), bar.height() + static_cast<int>(all_rows));
        const QRect placed = orvel_ui::windows::bar_frame_for_size(opened, grown, avail);
        EXPECT_TRUE(avail.contains(placed)) << placed.y() << "+" << placed.height();
        EXPECT_EQ(placed.size(), grown);
        EXPECT_EQ(placed.center().x(), opened.center().x());
        if (panel == 0) {
          EXPECT_EQ(placed.bottom(), opened.bottom()) << "grown upwards";
        }
      }
    }
  }
}

TEST_F(BarWindows, RealClicksRunTheShotAndPlaceTheDropdownAboveTheBar) {
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(foundation_test::wait_for([&] { return v->window()->size() == QSize(423, 64); }));
  // Clicks go where the server has the bar, which the window manager may
  // still be placing.
  ASSERT_TRUE(foundation_test::wait_for(
      [&] { return server_origin(v->window()) == v->window()->geometry().topLeft(); }));
  QPoint p = centre_of(ccb::find_chip(*v, "src-display"));
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return !flows.log.hotkeys.empty(); }));
  EXPECT_EQ(flows.log.hotkeys.front(), ccb::ShotHotkey::Fullscreen);
  QWidget* home_chip = ccb::find_chip(*v, "bar-home");
  p = centre_of(home_chip);
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::dropdown_view(*st) != nullptr; }));
  QPointer<QWidget> dd = ccb::dropdown_view(*st)->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dd));
  ASSERT_TRUE(dd) << "the panel stays open after it appears";
  QRect bar = v->window()->geometry();
  // The panel sits 6 px above the bar at whatever height it has, and once
  // the list arrives it shrinks to its content still attached to the bar.
  EXPECT_EQ(dd->geometry().bottom(), bar.top() - 6 - 1);
  EXPECT_NEAR(dd->geometry().left(), p.x() - 16, 1);
  ASSERT_TRUE(foundation_test::wait_for([&] { return dd && dd->height() == 104; }));
  ASSERT_TRUE(dd);
  ASSERT_TRUE(foundation_test::wait_for([&] { return dd && dd->geometry().bottom() == bar.top() - 6 - 1; }));
  EXPECT_EQ(dd->geometry().top(), bar.top() - 6 - 104);
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::dropdown_view(*st) == nullptr; }));
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
}

TEST_F(BarWindows, APanelThatLosesActivationCloses) {
  st = home.state(home.settings());
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->bar.dropdown = BarDropdownKind::CleanDesktop;
  auto* v = ccb::open_bar_dropdown(*st, BarDropdownKind::CleanDesktop, QRect(100, 100, 320, 208));
  ASSERT_NE(v, nullptr);
  QPointer<QWidget> win = v->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  win->activateWindow();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win && win->isActiveWindow() && v->dismiss_armed(); }));
  // Another window takes the focus: the panel goes and AppState forgets it.
  auto* other = new QWidget();
  other->setGeometry(600, 300, 200, 150);
  other->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
  other->activateWindow();
  ASSERT_TRUE(foundation_test::wait_for([&] { return !win; }));
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  EXPECT_FALSE(st->registry.registered(WindowSlot::BarDropdown));
}

// Where this desktop cannot hide its panels (openbox), the Dock and
// menu-bar rows are drawn faded, not left blank, and the reason under them
// is on the screen whole: the panel grows to hold it, in either language.
TEST_F(BarWindows, TheCleanDesktopMenuFadesWhatItCannotHonourAndShowsTheWholeReason) {
  test_support::EnvGuard desktop{"XDG_CURRENT_DESKTOP"};
  test_support::set_env("XDG_CURRENT_DESKTOP", "openbox");
  // How far the row's pixels stand from the panel behind them: the largest
  // difference of any pixel from the one at the row's empty right end.
  const auto ink = [](const QImage& img, const QRect& r) {
    const QColor bg = img.pixelColor(r.right() - 2, r.center().y());
    int most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = img.pixelColor(x, y);
        most = std::max(most, std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                                  std::abs(c.blue() - bg.blue()));
      }
    return most;
  };
  for (const char* language : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(language);
    orvel_ui::i18n::init(language);
    st = home.state(home.settings());
    st->bar.mode = ccb::CaptureBarMode::Record;
    st->bar.dropdown = BarDropdownKind::CleanDesktop;
    auto* v = ccb::open_bar_dropdown(*st, BarDropdownKind::CleanDesktop, QRect(100, 100, 320, 208));
    ASSERT_NE(v, nullptr);
    QPointer<QWidget> win = v->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    auto* why = qobject_cast<QLabel*>(orvel_ui::find_element(v, u"clean-panels-why"));
    ASSERT_NE(why, nullptr);
    QWidget* live = v->findChild<QWidget*>(QStringLiteral("clean-desk"));
    QWidget* dock = v->findChild<QWidget*>(QStringLiteral("clean-dock"));
    ASSERT_TRUE(live && dock);
    // Once the panel stands at its size and has faded in, as the server shows it.
    int lit = 0, faded = 0, last_line = 0;
    QRect label;
    const bool drawn = foundation_test::wait_for([&] {
      if (!win || why->height() < why->heightForWidth(why->width())) return false;
      label = QRect(why->mapTo(win, QPoint(0, 0)), why->size());
      if (!win->rect().contains(label)) return false;
      const QImage img =
          win->screen()->grabWindow(0, win->x(), win->y(), win->width(), win->height()).toImage();
      const auto row_of = [&](QWidget* r) { return QRect(r->mapTo(win, QPoint(0, 0)), r->size()); };
      lit = ink(img, row_of(live));
      faded = ink(img, row_of(dock));
      // The reason's last line, above the label's bottom margin.
      const int line = QFontMetrics(why->font()).lineSpacing();
      last_line = ink(img, QRect(label.left(), label.bottom() - 8 - line, label.width(), line));
      return lit > 300 && faded > lit / 5 && faded < lit * 3 / 4 && last_line > lit / 5;
    });
    EXPECT_TRUE(drawn) << "ink of the live row " << lit << ", of the faded one " << faded
                       << ", of the reason's last line " << last_line << "; reason at " << label.y() << "+"
                       << label.height() << " in a window " << (win ? win->height() : 0) << " high";
    ccb::close_bar_dropdown(*st);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(foundation_test::wait_for([&] { return !win; }));
  }
  orvel_ui::i18n::init("en-US");
}

TEST_F(BarWindows, SwitchingBackRecoversFromAStaleHandle) {
  st = home.state(home.settings());
  // A handle that holds something else than the bar.
  auto* stranger = new QWidget();
  stranger->show();
  st->registry.open(WindowSlot::CaptureBar, stranger);
  ccb::switch_to_capture_control_bar(*st);
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::capture_bar_view(*st) != nullptr; }));
  auto* v = ccb::capture_bar_view(*st);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(v->window()));
  // Healthy: switching again brings the same bar up, spawns nothing.
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), v);
  // Hidden or recording: nothing happens.
  ccb::hide_idle_capture_bar(*st);
  settle();
  EXPECT_TRUE(st->take.bar_hidden());
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  st->take.show_bar();
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Recording);
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Idle);
  ccb::open_record_bar(*st);
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::capture_bar_view(*st) != nullptr; }));
}

// A full disk freed, or still short, while the bar was away or stayed up:
// the bar shown again says what the disk holds now, in its disk notice and
// in the answer to a start press it refused for want of space.
TEST_F(BarWindows, ABarShownAgainMeasuresTheDiskAgain) {
  const QString refusal = orvel_ui::i18n::t("error-disk-space-needed").section(':', 0, 0);
  struct Case {
    const char* name;
    bool press_record;
    bool hide_first;
    const char* size_after;
    const char* free_after;  // empty when a take now fits
  } cases[] = {
      {"hidden, then freed", false, true, "64g", ""},
      {"a refused press, shown over itself, then freed", true, false, "64g", ""},
      {"a refused press, hidden, still short", true, true, "16m", "16.0 MB"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SmallDisk disk(home.dir.path() / ("disk-" + std::to_string(n++)), "5m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
    auto s = home.settings();
    s.advanced.recordings_folder = disk.path();
    st = home.state(std::move(s));
    st->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    auto* v = spawn();
    ASSERT_NE(v, nullptr);
    QWidget* disk_row = orvel_ui::find_element(v, u"disk-warn");
    QWidget* error_row = orvel_ui::find_element(v, u"last-error");
    ASSERT_TRUE(disk_row && error_row);
    auto* disk_text = disk_row->findChild<QLabel*>();
    auto* error_text = error_row->findChild<QLabel*>();
    ASSERT_TRUE(disk_text && error_text);
    ASSERT_TRUE(foundation_test::wait_for([&] { return disk_row->isVisible(); }));
    EXPECT_TRUE(disk_text->text().startsWith(refusal)) << disk_text->text().toStdString();
    EXPECT_TRUE(disk_text->text().contains("5.0 MB")) << disk_text->text().toStdString();
    if (c.press_record) {
      st->start_or_countdown();
      ASSERT_TRUE(foundation_test::wait_for([&] { return error_row->isVisible(); }));
      EXPECT_EQ(error_text->text(), disk_text->text());
    }

    if (c.hide_first) {
      v->window()->hide();
      settle();
    }
    ASSERT_TRUE(disk.resize(c.size_after));
    ccb::switch_to_capture_control_bar(*st);
    ASSERT_TRUE(foundation_test::wait_for([&] { return v->window()->isVisible(); }));
    const auto shows_the_disk_now = [&] {
      if (*c.free_after == 0) return !disk_row->isVisible() && !error_row->isVisible();
      return disk_row->isVisible() && disk_text->text().contains(c.free_after) &&
             error_row->isVisible() == c.press_record &&
             (!c.press_record || error_text->text() == disk_text->text());
    };
    EXPECT_TRUE(foundation_test::wait_for(shows_the_disk_now))
        << "disk notice: " << disk_text->text().toStdString()
        << "\nanswer to the press: " << error_text->text().toStdString();

    ccb::close_capture_control_bar(*st, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
    st.reset();
  }
}

}  // namespace
