// The windows after a capture on a real X server with openbox: the overlay in
// its corner, stacking, its buttons on real files and the real clipboard
// (read back with xclip), drag-out to a drop target, the toast, pins above
// other windows with their resize, menu and drag-out, and the history window
// over a library of real files.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/screenshot/library.hpp"
#include "support/sandbox.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/shot/captured_shot.hpp"
#include "ui/windows/shot/services.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_menu/shot_countdown.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_overlay/shot_toast.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using foundation_test::Observer;
using foundation_test::wait_for;

CapturedShot gradient_shot(uint32_t w, uint32_t h, double points_w = 0) {
  CapturedShot s;
  s.width = w;
  s.height = h;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / std::max<uint32_t>(w - 1, 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max<uint32_t>(h - 1, 1));
      p[2] = 90;
      p[3] = 255;
    }
  s.pixels = share_pixels(std::move(px));
  s.rect = {200, 200, points_w > 0 ? points_w : w, points_w > 0 ? h * points_w / w : h};
  s.mode = ShotMode::Area;
  return s;
}

using flows_test::decode;
using flows_test::read_clipboard;

QPoint centre_of(const QWidget* view, QStringView id) {
  auto r = element_rect_in(view, id);
  EXPECT_TRUE(r) << id.toString().toStdString();
  return view->mapToGlobal(r ? r->center() : QPoint());
}

// Whether the window is mapped and viewable on the server: a click before
// that lands on the desktop (where openbox opens its own menu).
bool viewable(const Observer& obs, const QWidget* w) {
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
      obs.conn(), xcb_get_window_attributes(obs.conn(), static_cast<xcb_window_t>(w->window()->winId())),
      nullptr);
  const bool ok = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return ok;
}

// Where the server has the window is where Qt maps its points to: until Qt has
// seen the window manager's move, mapToGlobal points elsewhere, and a click
// aimed by it lands beside what it aims at.
QPoint server_origin(const Observer& obs, const QWidget* w) {
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      obs.conn(),
      xcb_translate_coordinates(obs.conn(), static_cast<xcb_window_t>(w->window()->winId()), obs.root(), 0,
                                0),
      nullptr);
  const QPoint at = r != nullptr ? QPoint(r->dst_x, r->dst_y) : QPoint(-99999, -99999);
  std::free(r);
  return at;
}
bool placed_as_qt_thinks(const Observer& obs, const QWidget* w) {
  return server_origin(obs, w) == w->window()->mapToGlobal(QPoint(0, 0));
}

// A window that takes drops and remembers the URIs.
class DropTarget : public QWidget {
 public:
  DropTarget() {
    setAcceptDrops(true);
    setWindowTitle("drop target");
    setGeometry(900, 100, 300, 300);
  }
  std::atomic<bool> entered{false};
  std::mutex m;
  QList<QUrl> urls;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    entered = true;
    e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
  void dropEvent(QDropEvent* e) override {
    std::lock_guard lock(m);
    urls = e->mimeData()->urls();
    e->acceptProposedAction();
  }
};

class ShotWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation_test::ensure_desktop();
    i18n::init("en-US");
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = folder_.path().string();
    s.screenshot.overlay_corner = orvel_app::settings::ShotOverlayCorner::BottomRight;
    s.screenshot.overlay_auto_close_secs = 0;
    state_ = std::make_unique<AppState>(s, nullptr);
    state::set_app_state(state_.get());
    // The pointer starts away from every corner: an overlay opened under it
    // would count as hovered.
    Observer().move_pointer(960, 2);
    saved_services_ = shot_services();
    shot_services().reveal_path = [this](const fs::path& p) { revealed_.push_back(p); };
  }
  void TearDown() override {
    for (auto& w : QApplication::topLevelWidgets()) w->close();
    // Loads still running read the scratch folder and the catalogue: let
    // them end before the fixture and the process go away.
    QThreadPool::globalInstance()->waitForDone(30000);
    QApplication::processEvents();
    state::set_app_state(nullptr);
    state_.reset();
    shot_services() = saved_services_;
  }

  std::vector<fs::path> pngs() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder_.path()))
      if (e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }

  // Drags from `from` to the target with XTest on a thread while Qt runs the
  // drag's nested loop; returns the dropped URLs.
  QList<QUrl> drag_to(DropTarget& target, QPoint from) {
    Observer obs;
    std::atomic<bool> finished{false};
    const QPoint to = target.mapToGlobal(target.rect().center());
    std::thread t([&] {
      obs.move_pointer(from.x(), from.y());
      obs.button(true);
      // Move in steps until the target sees the drag (or 15 s pass).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      int i = 0;
      while (!target.entered && std::chrono::steady_clock::now() < deadline) {
        const double f = std::min(1.0, ++i / 20.0);
        // Keep moving once there: a drag that starts late needs motion.
        obs.move_pointer(from.x() + static_cast<int>((to.x() - from.x()) * f) + (i % 2),
                         from.y() + static_cast<int>((to.y() - from.y()) * f));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      obs.move_pointer(to.x() + 2, to.y() + 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      obs.button(false);
      finished = true;
    });
    wait_for([&] {
      std::lock_guard lock(target.m);
      return finished.load() && !target.urls.isEmpty();
    });
    t.join();
    std::lock_guard lock(target.m);
    QList<QUrl> out = target.urls;
    target.urls.clear();
    target.entered = false;
    return out;
  }

  test_support::TempDir folder_{"shots"};
  std::unique_ptr<AppState> state_;
  std::vector<fs::path> revealed_;
  ShotServices saved_services_;
};

TEST_F(ShotWindowsTest, OverlaysOpenInTheCornerAndStackNewestNearest) {
  ShotOverlayView* first = open_shot_overlay(*state_, gradient_shot(1000, 700));
  ShotOverlayView* second = open_shot_overlay(*state_, gradient_shot(2880, 1800));
  ASSERT_TRUE(first && second);
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(wait_for([&] {
    return second->window()->isVisible() &&
           second->window()->geometry() ==
               QRect(avail.right() + 1 - 232 - 16, avail.bottom() + 1 - 141 - 16, 232, 141);
  })) << second->window()->geometry().x()
      << "," << second->window()->geometry().y();
  // The older one moved outwards by the newer one's height plus 10.
  EXPECT_TRUE(wait_for([&] {
    return first->window()->geometry().y() == avail.bottom() + 1 - 156 - 16 - 151;
  })) << first->window()->geometry().y()
      << " " << first->window()->geometry().height() << " " << avail.bottom();
  EXPECT_EQ(first->offset(), 151);
  EXPECT_EQ(first->window()->windowTitle(), QStringLiteral("Orvel Shot Overlay"));
  EXPECT_TRUE(wait_for([&] { return first->appear() == 1.0f; }));

  // Closing the newer one moves the older one back to the corner.
  second->close_overlay();
  EXPECT_FALSE(second->window()->isVisible());
  EXPECT_TRUE(wait_for([&] { return state_->shot_overlays.size() == 1 && first->offset() == 0; }));
}

TEST_F(ShotWindowsTest, HoverShowsTheActionsAndCopyPutsAOneXPngOnTheClipboard) {
  state_->settings.screenshot.retina_1x = true;
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(800, 500, 400));  // a 2x capture
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  Observer obs;
  const QPoint card = centre_of(v, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return v->hovered(); }));
  ASSERT_TRUE(wait_for([&] { return find_element(v, u"shot-copy")->isVisible(); }));
  const QPoint copy = centre_of(v, u"shot-copy");
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  const QImage img = decode(*png);
  EXPECT_EQ(img.size(), QSize(400, 250));
  EXPECT_TRUE(v->window()->isVisible());  // the overlay stays
}

TEST_F(ShotWindowsTest, CopyWithNothingToCopySaysItFailed) {
  CapturedShot broken = gradient_shot(40, 40);
  broken.height = 80;  // the buffer is too short for this size
  ShotOverlayView* v = open_shot_overlay(*state_, broken);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->thumb().isNull());
  v->copy();
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Screenshot failed"; }));
}

TEST_F(ShotWindowsTest, SaveAndDragOutWriteOneFileOnceAndDropItsUri) {
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  DropTarget target;
  target.show();
  ASSERT_TRUE(wait_for([&] { return target.isVisible(); }));

  const QPoint card = centre_of(v, u"shot-thumb");
  const QList<QUrl> first = drag_to(target, card);
  ASSERT_EQ(first.size(), 1);
  const fs::path dropped = first[0].toLocalFile().toStdString();
  EXPECT_EQ(dropped.parent_path(), folder_.path());
  EXPECT_EQ(QImage(QString::fromStdString(dropped.string())).size(), QSize(600, 400));

  // A second drag and a save reuse that file.
  const QList<QUrl> second = drag_to(target, card);
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second[0].toLocalFile().toStdString(), dropped.string());
  v->save();
  ASSERT_TRUE(wait_for([&] { return revealed_.size() == 1; }));
  EXPECT_EQ(revealed_[0], dropped);
  EXPECT_EQ(pngs().size(), 1u);
  // The history knows it.
  auto lib = orvel_app::screenshot::ScreenshotLibrary::open(folder_.path(), 30);
  ASSERT_EQ(lib.entries().size(), 1u);
  EXPECT_EQ(lib.entries()[0].path, dropped);
}

TEST_F(ShotWindowsTest, AClickDisarmsTheDragOut) {
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  Observer obs;
  const QPoint card = centre_of(v, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return v->hovered(); }));
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return v->pressed(); }));
  obs.button(false);
  EXPECT_TRUE(wait_for([&] { return !v->pressed(); }));
  // A move with the button held but no press on the card starts nothing.
  v->drag_move(true);
  QTest::qWait(100);
  EXPECT_TRUE(pngs().empty());
}

TEST_F(ShotWindowsTest, AnnotateOnATooTallShotOnlyToastsAndAutoCloseEndsTheOverlay) {
  CapturedShot tall = gradient_shot(2, 16385);
  ShotOverlayView* v = open_shot_overlay(*state_, tall);
  ASSERT_TRUE(v);
  v->annotate();
  EXPECT_FALSE(v->closing());
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message().startsWith("This image is too tall");
  }));

  int annotated = 0;
  shot_services().open_shot_annotate = [&](AppState*, CapturedShot s) {
    annotated = static_cast<int>(s.height);
  };
  ShotOverlayView* ok = open_shot_overlay(*state_, gradient_shot(20, 16384));
  const uint64_t id = ok->id();
  ok->annotate();
  EXPECT_TRUE(wait_for([&] { return annotated == 16384; }));
  EXPECT_TRUE(wait_for([&] {
    for (auto* o : shot_overlay_views(*state_))
      if (o->id() == id) return false;
    return true;
  }));

  state_->settings.screenshot.overlay_auto_close_secs = 1;
  QPointer<ShotOverlayView> brief = open_shot_overlay(*state_, gradient_shot(300, 200));
  EXPECT_TRUE(wait_for([&] { return brief.isNull(); })) << (brief ? brief->closing() : -1);
}

TEST_F(ShotWindowsTest, ToastsReplaceEachOtherAndCloseThemselves) {
  QPointer<ShotToastView> first = open_shot_toast("one");
  ASSERT_TRUE(first);
  QPointer<ShotToastView> second = open_shot_toast("two");
  EXPECT_TRUE(wait_for([&] { return first.isNull(); }));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->window()->size(), QSize(360, 44));
  const QRect avail = second->window()->screen()->availableGeometry();
  EXPECT_TRUE(wait_for([&] { return second->window()->geometry().bottom() + 1 == avail.bottom() + 1 - 96; }));
  EXPECT_TRUE(wait_for([&] { return second.isNull(); }));
}

// The colour the screen shows at (x, y), as another client reads it.
QColor screen_pixel(const Observer& obs, int x, int y) {
  xcb_get_image_reply_t* img =
      xcb_get_image_reply(obs.conn(),
                          xcb_get_image(obs.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, obs.root(),
                                        static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
                          nullptr);
  QColor c;
  if (img != nullptr && xcb_get_image_data_length(img) >= 4) {
    const uint8_t* d = xcb_get_image_data(img);
    c = QColor(d[2], d[1], d[0]);
  }
  std::free(img);
  return c;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
         std::abs(a.blue() - b.blue()) < 12;
}

// A frameless window of one colour over the primary screen but a band of
// `top` pixels: not the size of the screen, which openbox would lift above
// everything.
void show_plain_below(QWidget& below, const QColor& colour, int top) {
  below.setWindowFlags(Qt::FramelessWindowHint);
  below.setAutoFillBackground(true);
  QPalette pal = below.palette();
  pal.setColor(QPalette::Window, colour);
  below.setPalette(pal);
  below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, top, 0, 0));
  below.show();
}

// Without a compositor the overlay's and the toast's transparent corners used
// to show as a grey slab over whatever lay beneath: the windows now take the
// outline of their card and pill, and the screen shows the window below there.
TEST_F(ShotWindowsTest, WithoutACompositorTheCornersShowTheWindowBeneath) {
  const QColor green(20, 200, 60);
  QWidget below;
  show_plain_below(below, green, 100);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, &below); }));

  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, v) && v->appear() == 1.0f; }));
  auto* frame = qobject_cast<WindowFrame*>(v->window());
  ASSERT_TRUE(frame);
  if (frame->translucent()) GTEST_SKIP() << "a compositor runs on this display";
  const QRect card = find_element(v, u"shot-thumb")->geometry().translated(v->window()->geometry().topLeft());
  // The card itself shows the shot, above the window beneath...
  ASSERT_TRUE(
      wait_for([&] { return !near(screen_pixel(obs, card.center().x(), card.center().y()), green); }));
  // ...but the window's own corner (outside the card) and the card's rounded
  // corner show that window.
  EXPECT_TRUE(near(screen_pixel(obs, card.left() - 4, card.top() - 4), green))
      << screen_pixel(obs, card.left() - 4, card.top() - 4).name().toStdString();
  EXPECT_TRUE(near(screen_pixel(obs, card.left(), card.top()), green));

  ShotToastView* toast = open_shot_toast("one");
  ASSERT_TRUE(toast);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, toast) && toast->placed(); }));
  const QRect pill = toast->window()->geometry();
  ASSERT_TRUE(
      wait_for([&] { return !near(screen_pixel(obs, pill.center().x(), pill.center().y()), green); }));
  EXPECT_TRUE(near(screen_pixel(obs, pill.left() + 1, pill.top() + 1), green))
      << screen_pixel(obs, pill.left() + 1, pill.top() + 1).name().toStdString();
}

// Without a compositor nothing shows the desktop through a pin: it used to
// fade into its window's grey at the remembered opacity. It now shows the
// shot as it is, and its rounded corners show the window beneath.
TEST_F(ShotWindowsTest, WithoutACompositorAPinShowsTheShotSolid) {
  const QColor green(20, 200, 60);
  QWidget below;
  show_plain_below(below, green, 60);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, &below); }));

  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin); }));
  auto* frame = qobject_cast<WindowFrame*>(pin->window());
  ASSERT_TRUE(frame);
  if (frame->translucent()) GTEST_SKIP() << "a compositor runs on this display";
  EXPECT_LT(pin->opacity(), 1.0f);
  const QRect g = pin->window()->geometry();
  // The middle of the gradient: red 90, green and blue about half way.
  const QColor middle(90, 128, 128);
  EXPECT_TRUE(wait_for([&] { return near(screen_pixel(obs, g.center().x(), g.center().y()), middle); }))
      << screen_pixel(obs, g.center().x(), g.center().y()).name().toStdString();
  EXPECT_TRUE(near(screen_pixel(obs, g.left(), g.top()), green))
      << screen_pixel(obs, g.left(), g.top()).name().toStdString();
}

// A toast shown while the self-timer counts down ends the countdown and
// takes its target highlight with it.
TEST_F(ShotWindowsTest, AToastClosesARunningSelfTimerCountdown) {
  struct Host final : ShotPickerHost {
    orvel_app::settings::Settings& settings() override { return settings_; }
    void settings_changed() override {}
    void close_shot_pickers() override {}
    void run_selection(ShotPickMode, const orvel_capture::LiveSource&, std::optional<FrozenCrop>) override {
      ++captures;
    }
    void open_shot_scroller(const PickRect&) override {}
    void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                                 std::optional<AfterCaptureAction>) override {}
    orvel_app::settings::Settings settings_;
    int captures = 0;
  } host;
  auto* countdown =
      new ShotCountdownView(host, 10, 0, std::nullopt, orvel_capture::LiveSource::Area{10, 10, 50, 50});
  countdown->show();
  auto* highlight = new QWidget;
  highlight->setGeometry(10, 10, 50, 50);
  highlight->show();
  state_->shot_countdown_window = countdown;
  state_->timed_highlight_window = highlight;
  QPointer<QWidget> c(countdown), h(highlight);
  ASSERT_TRUE(wait_for([&] { return countdown->isVisible() && highlight->isVisible(); }));

  QPointer<ShotToastView> toast = open_shot_toast("saved");
  ASSERT_TRUE(toast);
  EXPECT_TRUE(wait_for([&] { return c.isNull() && h.isNull(); }));
  EXPECT_FALSE(state_->shot_countdown_window);
  EXPECT_FALSE(state_->timed_highlight_window);
  EXPECT_TRUE(toast) << "the toast itself stays";
  EXPECT_EQ(host.captures, 0);
}

TEST_F(ShotWindowsTest, APinStaysAboveARaisedWindowAndResizesWithItsAspect) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(800, 400));
  ASSERT_TRUE(pin);
  QWidget normal;
  normal.setGeometry(60, 60, 700, 500);
  normal.show();
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible() && normal.isVisible(); }));
  normal.raise();
  normal.activateWindow();
  Observer obs;
  EXPECT_TRUE(wait_for([&] { return obs.above(pin->window(), &normal); }));

  // Drag the left edge outwards at mid-height.
  const QRect g = pin->window()->geometry();
  ASSERT_TRUE(wait_for(
      [&] { return viewable(obs, pin) && obs.input_covers(pin->window(), g.left() + 3, g.center().y()); }));
  obs.move_pointer(g.left() + 3, g.center().y());
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return pin->resize_edge() == PinEdge::Left; }));
  obs.move_pointer(g.left() - 97, g.center().y());
  EXPECT_TRUE(wait_for([&] { return pin->window()->width() >= g.width() + 90; }));
  obs.button(false);
  EXPECT_TRUE(wait_for([&] { return !pin->resize_edge(); }));
  const QRect r = pin->window()->geometry();
  EXPECT_NEAR(static_cast<double>(r.width()) / r.height(), 2.0, 0.02);
  EXPECT_NEAR(r.right(), g.right(), 1);  // the right edge stayed
}

// Whether another client could take the keyboard now: nobody holds a grab.
bool keyboard_free(const Observer& obs) {
  xcb_grab_keyboard_reply_t* r =
      xcb_grab_keyboard_reply(obs.conn(),
                              xcb_grab_keyboard(obs.conn(), 0, obs.root(), XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr);
  const bool ok = r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  xcb_ungrab_keyboard(obs.conn(), XCB_CURRENT_TIME);
  obs.sync();
  return ok;
}

// The pin never takes the focus, so Escape used to go elsewhere and leave its
// menu open. The open menu holds the keyboard like any pop-up menu; Escape,
// a press on the scrim and closing the pin all give it back.
TEST_F(ShotWindowsTest, EscapeClosesThePinMenuAndTheKeyboardIsGivenBack) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(300, 200));
  ASSERT_TRUE(pin);
  Observer obs;
  const QPoint mid = pin->mapToGlobal(QPoint(pin->width() / 3, pin->height() / 2));
  ASSERT_TRUE(
      wait_for([&] { return viewable(obs, pin) && obs.input_covers(pin->window(), mid.x(), mid.y()); }));
  auto right_click = [&] {
    obs.move_pointer(mid.x(), mid.y());
    xcb_test_fake_input(obs.conn(), XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
    xcb_test_fake_input(obs.conn(), XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
    obs.sync();
    return wait_for([&] { return pin->menu_at().has_value() && QWidget::keyboardGrabber() == pin; });
  };
  ASSERT_TRUE(right_click());
  obs.key(0xff1b, true);  // Escape
  obs.key(0xff1b, false);
  EXPECT_TRUE(wait_for([&] { return !pin->menu_at().has_value(); }));
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));

  // A left press on the scrim closes it too.
  ASSERT_TRUE(right_click());
  const QPoint corner = pin->mapToGlobal(QPoint(4, 4));
  obs.click(corner.x(), corner.y());
  EXPECT_TRUE(wait_for([&] { return !pin->menu_at().has_value(); }));
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));

  // Closing the pin with its menu open leaves no grab behind.
  ASSERT_TRUE(right_click());
  QPointer<QWidget> window = pin->window();
  pin->close_pin();
  EXPECT_TRUE(wait_for([&] { return window.isNull(); }));
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));
}

TEST_F(ShotWindowsTest, PinMenuCopiesSavesAndDragsOut) {
  CapturedShot shot = gradient_shot(300, 200);
  ShotPinView* pin = open_shot_pin_with(state_.get(), shot);
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible(); }));
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }))
      << "server has the pin at " << server_origin(obs, pin).x() << "," << server_origin(obs, pin).y()
      << ", Qt at " << pin->window()->mapToGlobal(QPoint(0, 0)).x() << ","
      << pin->window()->mapToGlobal(QPoint(0, 0)).y() << ", viewable " << viewable(obs, pin);
  const QPoint mid = pin->mapToGlobal(QPoint(pin->width() / 3, pin->height() / 2));
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), mid.x(), mid.y()); }));
  obs.move_pointer(mid.x(), mid.y());
  xcb_test_fake_input(obs.conn(), XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
  xcb_test_fake_input(obs.conn(), XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
  obs.sync();
  ASSERT_TRUE(wait_for([&] { return pin->menu_at().has_value() && find_element(pin, u"pin-copy"); }));
  ASSERT_TRUE(wait_for([&] { return placed_as_qt_thinks(obs, pin); }));
  const QPoint copy = centre_of(pin, u"pin-copy");
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard";
  })) << "menu open: "
      << pin->menu_at().has_value() << ", pin at " << pin->mapToGlobal(QPoint(0, 0)).x() << ","
      << pin->mapToGlobal(QPoint(0, 0)).y() << ", clicked " << copy.x() << "," << copy.y();
  EXPECT_FALSE(pin->menu_at());
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  EXPECT_EQ(decode(*png).size(), QSize(300, 200));

  pin->copy_image(true);  // no original
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "No original image"; }));

  // A name without an extension is saved as PNG; the history does not list it.
  const fs::path chosen = folder_.path() / "mine";
  shot_services().ask_save_path = [&](QWidget*, const fs::path&,
                                      const QString& name) -> std::optional<fs::path> {
    EXPECT_EQ(name, QStringLiteral("screenshot.png"));
    return chosen;
  };
  pin->save_image_as(false);
  ASSERT_TRUE(wait_for([&] { return current_shot_toast() && current_shot_toast()->message() == "Saved"; }));
  EXPECT_EQ(QImage(QString::fromStdString(folder_.path().string() + "/mine.png")).size(), QSize(300, 200));
  EXPECT_TRUE(orvel_app::screenshot::ScreenshotLibrary::open(folder_.path(), 30).entries().empty());

  // Drag-out from the bar's handle: a PNG in the private drag folder.
  DropTarget target;
  target.show();
  ASSERT_TRUE(wait_for([&] { return target.isVisible(); }));
  obs.move_pointer(mid.x(), mid.y());
  ASSERT_TRUE(wait_for(
      [&] { return find_element(pin, u"pin-drag") && find_element(pin, u"pin-drag")->isVisible(); }));
  const QList<QUrl> urls = drag_to(target, centre_of(pin, u"pin-drag"));
  ASSERT_EQ(urls.size(), 1);
  const fs::path dropped = urls[0].toLocalFile().toStdString();
  EXPECT_EQ(dropped.parent_path(), *pin_drag_folder());
  EXPECT_EQ(QImage(QString::fromStdString(dropped.string())).size(), QSize(300, 200));
}

// A library of real PNG files, newest first.
std::vector<fs::path> make_library(const fs::path& folder, int count, uint64_t now) {
  std::vector<fs::path> paths;
  QImage img(24, 16, QImage::Format_ARGB32);
  img.fill(QColor(200, 100, 50));
  auto lib = orvel_app::screenshot::ScreenshotLibrary::read(folder, 30);
  std::vector<orvel_app::screenshot::ShotEntry> entries;
  for (int i = 0; i < count; ++i) {
    const fs::path p = folder / ("shot-" + std::to_string(1000 + i) + ".png");
    img.save(QString::fromStdString(p.string()), "PNG");
    paths.push_back(p);
  }
  // Record oldest first so the newest ends first.
  for (int i = count - 1; i >= 0; --i) {
    orvel_app::screenshot::ShotEntry e;
    e.path = paths[static_cast<size_t>(i)];
    e.created_unix = now - static_cast<uint64_t>(i) * 60;
    e.width = 24;
    e.height = 16;
    (void)lib.record(e);
  }
  return paths;
}

TEST_F(ShotWindowsTest, HistoryPagesThroughHundredsOfEntriesAndDeletesExactlyTheListedFiles) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  auto paths = make_library(folder_.path(), 300, now);
  const fs::path stranger = folder_.path() / "not-in-history.png";
  std::ofstream(stranger) << "x";
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(h);
  ASSERT_TRUE(wait_for([&] { return !h->loading() && h->rows().size() >= 10; }));
  EXPECT_EQ(h->rows().front().path, paths.front());
  // Scroll to the end until everything is loaded.
  ASSERT_TRUE(wait_for(
      [&] {
        QScrollBar* bar = h->list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        return h->rows().size() == 300 && h->pending().empty() && !h->loading_more();
      },
      120000));

  // One row: trash, then the red confirmation with the screenshot wording.
  const HistoryRow row = h->rows()[5];
  h->ask_delete(row);
  ASSERT_TRUE(wait_for([&] { return h->element_rect(QStringLiteral("okdel-") + row.key).has_value(); }));
  EXPECT_FALSE(h->element_rect(QStringLiteral("del-") + row.key));
  EXPECT_EQ(h->element_label(QStringLiteral("okdel-") + row.key), QStringLiteral("Delete Screenshot"));
  h->delete_row(row);
  EXPECT_FALSE(fs::exists(row.path));
  EXPECT_EQ(h->rows().size(), 299u);

  // Three selected rows.
  std::vector<fs::path> chosen{h->rows()[0].path, h->rows()[1].path, h->rows()[2].path};
  for (int i = 0; i < 3; ++i) h->toggle_row(h->rows()[static_cast<size_t>(i)]);
  h->delete_selected();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::DeleteSelected);
  for (auto& p : chosen) EXPECT_TRUE(fs::exists(p));
  h->delete_selected();
  for (auto& p : chosen) EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(h->rows().size(), 296u);

  // Clear all: every listed file goes, the stranger stays.
  h->clear_all();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::ClearAll);
  h->clear_all();
  EXPECT_TRUE(h->rows().empty());
  size_t left = 0;
  for (auto& p : paths) left += fs::exists(p) ? 1 : 0;
  EXPECT_EQ(left, 0u);
  EXPECT_TRUE(fs::exists(stranger));
}

TEST_F(ShotWindowsTest, HistoryCopyOffersRealPngAndRowsOfOneNameGetTheirOwnIds) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  fs::create_directories(folder_.path() / "a");
  fs::create_directories(folder_.path() / "b");
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(QColor(10, 200, 30));
  const fs::path jpg = folder_.path() / "a" / "same.jpg";
  const fs::path other = folder_.path() / "b" / "same.jpg";
  ASSERT_TRUE(img.save(QString::fromStdString(jpg.string()), "JPEG"));
  ASSERT_TRUE(img.save(QString::fromStdString(other.string()), "JPEG"));
  auto lib = orvel_app::screenshot::ScreenshotLibrary::read(folder_.path(), 30);
  for (const fs::path& p : {other, jpg}) {
    orvel_app::screenshot::ShotEntry e;
    e.path = p;
    e.created_unix = now;
    e.width = 40;
    e.height = 30;
    ASSERT_TRUE(lib.record(e));
  }
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 2; }));
  EXPECT_NE(h->rows()[0].key, h->rows()[1].key);
  EXPECT_TRUE(find_element(h, QStringLiteral("shot-row-same.jpg")));
  EXPECT_TRUE(find_element(h, QStringLiteral("shot-row-same.jpg-2")));
  EXPECT_TRUE(h->element_rect(u"copy-same.jpg"));
  EXPECT_TRUE(h->element_rect(u"copy-same.jpg-2"));

  // Clicked with the real pointer: the drawn row finds its control.
  Observer obs;
  ASSERT_TRUE(wait_for(
      [&] { return viewable(obs, h) && h->element_rect(QStringLiteral("copy-") + h->rows()[0].key); }));
  const QPoint copy = centre_of(h, QStringLiteral("copy-") + h->rows()[0].key);
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(h->window(), copy.x(), copy.y()); }));
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(decode(*png).size(), QSize(40, 30));
  auto jpeg = read_clipboard("image/jpeg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(*jpeg, test_support::read_file(jpg));
}

}  // namespace

namespace {

TEST_F(ShotWindowsTest, HoveringPausesTheCountdownWithoutResettingIt) {
  state_->settings.screenshot.overlay_auto_close_secs = 1;
  QPointer<ShotOverlayView> v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  v->set_hovered(true);
  // Held hovered for well past the limit: still there.
  QTest::qWait(1600);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->closing());
  v->set_hovered(false);
  EXPECT_TRUE(wait_for([&] { return v.isNull(); }));
}

TEST_F(ShotWindowsTest, PinZoomOpacityEditAndClose) {
  QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), gradient_shot(100, 20));
  ASSERT_TRUE(pin);
  for (int i = 0; i < 12; ++i) pin->zoom_by(0.8f);
  EXPECT_FLOAT_EQ(pin->zoom(), 0.35f);
  EXPECT_TRUE(wait_for([&] { return pin->window()->size() == QSize(80, 60); }));
  for (int i = 0; i < 20; ++i) pin->zoom_by(1.25f);
  EXPECT_FLOAT_EQ(pin->zoom(), 4.0f);

  pin->set_opacity_from(152);
  EXPECT_FLOAT_EQ(pin->opacity(), 0.6f);
  QPointer<ShotPinView> next = open_shot_pin_with(state_.get(), gradient_shot(50, 50));
  ASSERT_TRUE(next);
  EXPECT_FLOAT_EQ(next->opacity(), 0.6f);
  EXPECT_EQ(state_->shot_pins.size(), 2u);

  next->close_pin();
  EXPECT_TRUE(wait_for([&] { return state_->shot_pins.size() == 1; }));

  // Edit hands the editor the pin's shot, baked, with its original.
  CapturedShot with_original = gradient_shot(120, 80);
  with_original.original = std::make_shared<CapturedShot>(gradient_shot(100, 60));
  QPointer<ShotPinView> editable = open_shot_pin_with(state_.get(), with_original);
  std::optional<CapturedShot> edited;
  shot_services().open_shot_annotate = [&](AppState*, CapturedShot s) { edited = s; };
  editable->edit();
  ASSERT_TRUE(wait_for([&] { return edited.has_value(); }));
  EXPECT_TRUE(edited->baked);
  EXPECT_EQ(edited->width, 120u);
  ASSERT_TRUE(edited->original);
  EXPECT_FALSE(edited->original->baked);
  EXPECT_EQ(edited->original->width, 100u);
  EXPECT_TRUE(wait_for([&] { return editable.isNull(); }));

  QPointer<ShotPinView> tall = open_shot_pin_with(state_.get(), gradient_shot(2, 16385));
  edited.reset();
  tall->edit();
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message().startsWith("This image is too tall");
  }));
  EXPECT_TRUE(tall);
  EXPECT_FALSE(edited);
  // A short buffer opens no pin.
  CapturedShot broken = gradient_shot(10, 10);
  broken.width = 20;
  EXPECT_EQ(open_shot_pin_with(state_.get(), broken), nullptr);
}

TEST_F(ShotWindowsTest, HistoryReopensPresentsAndPinsAndReportsWhatCannotBeRead) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  auto paths = make_library(folder_.path(), 3, now);
  // A package whose contents are not a package at all.
  const fs::path broken_pkg = folder_.path() / "broken.snip";
  std::ofstream(broken_pkg) << "not a zip";
  {
    auto lib = orvel_app::screenshot::ScreenshotLibrary::read(folder_.path(), 30);
    orvel_app::screenshot::ShotEntry e;
    e.path = broken_pkg;
    e.created_unix = now + 1;
    e.width = 10;
    e.height = 10;
    ASSERT_TRUE(lib.record(e));
  }
  std::vector<CapturedShot> presented, annotated;
  shot_services().present_shot = [&](AppState*, CapturedShot s) { presented.push_back(s); };
  shot_services().open_shot_annotate = [&](AppState*, CapturedShot s) { annotated.push_back(s); };
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 4; }));
  ASSERT_EQ(h->rows()[0].path, broken_pkg);

  h->open_in_editor(h->rows()[0]);
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() &&
           current_shot_toast()->message() == QString::fromUtf8("Couldn’t open this annotation file");
  }));
  EXPECT_FALSE(h->opening());

  h->present_again(h->rows()[1]);
  EXPECT_TRUE(h->opening());
  ASSERT_TRUE(wait_for([&] { return presented.size() == 1; }));
  EXPECT_FALSE(h->opening());
  EXPECT_EQ(presented[0].saved_path, paths[0]);
  EXPECT_EQ(presented[0].width, 24u);

  h->open_in_editor(h->rows()[2]);
  ASSERT_TRUE(wait_for([&] { return annotated.size() == 1; }));
  EXPECT_EQ(annotated[0].saved_path, paths[1]);

  const size_t pins = state_->shot_pins.size();
  h->pin_row(h->rows()[3]);
  EXPECT_TRUE(wait_for([&] { return state_->shot_pins.size() == pins + 1; }));

  // A file that vanished: the row stays and the toast says so.
  const HistoryRow gone = h->rows()[3];
  fs::remove(gone.path);
  h->present_again(gone);
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Screenshot failed"; }));
  EXPECT_EQ(h->rows().size(), 4u);

  h->reveal_row(h->rows()[1]);
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], paths[0]);
}

TEST_F(ShotWindowsTest, HistoryConfirmationsMoveAsTheUserClicks) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  make_library(folder_.path(), 4, now);
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 4; }));
  const HistoryRow a = h->rows()[0];
  const HistoryRow b = h->rows()[1];
  h->ask_delete(a);
  h->ask_delete(b);
  EXPECT_EQ(h->confirm(), (HistoryConfirm{HistoryConfirm::Row, b.path}));
  EXPECT_TRUE(h->element_rect(QStringLiteral("del-") + a.key));
  EXPECT_FALSE(h->element_rect(QStringLiteral("del-") + b.key));
  // A checkbox keeps a row's confirmation but drops the header's.
  h->toggle_row(a);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::Row);
  h->delete_selected();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::DeleteSelected);
  h->toggle_row(b);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::None);
  EXPECT_EQ(h->selected_count(), 2u);
  // Select all fills, a second one empties; either ends any confirmation.
  h->clear_all();
  h->toggle_select_all();
  EXPECT_EQ(h->selected_count(), 4u);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::None);
  h->toggle_select_all();
  EXPECT_EQ(h->selected_count(), 0u);
  // A reload empties the selection and keeps the rows until the new page.
  h->toggle_row(a);
  h->reload();
  EXPECT_EQ(h->selected_count(), 0u);
  EXPECT_EQ(h->rows().size(), 4u);
  EXPECT_FALSE(h->loading());
  // Opening again brings the same window forward and reloads it.
  EXPECT_EQ(open_shot_history(*state_), h);
}

TEST_F(ShotWindowsTest, AnEmptyHistoryShowsNoCommandsAndStopsItsSpinner) {
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->loading());
  ASSERT_TRUE(wait_for([&] { return !h->loading() && !h->spinner_running(); }));
  EXPECT_TRUE(h->rows().empty());
  EXPECT_FALSE(find_element(h, u"shot-history-clear")->isVisible());
  EXPECT_FALSE(find_element(h, u"shot-history-select-all")->isVisible());
  EXPECT_TRUE(find_element(h, u"shot-history-empty")->isVisible());
}

}  // namespace
