// The annotate editor on small screens: a private Xvfb of 1280 x 720 or
// 1366 x 768 with openbox (and, on the larger one, a panel along the bottom
// that the window manager keeps out of the work area). The window, its frame
// included, opens inside the work area, and its top bar keeps undo, redo,
// Fit, the picture and add-capture buttons whole, down to the window's
// minimum width, with the tools that no longer fit in a "more" menu.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/gallery.hpp"
#include "support/openbox.hpp"
#include "support/real_wiring.hpp"
#include "support/runtime_dir.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/editor_shots.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/top_bar.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using foundation_test::Observer;
using foundation_test::wait_for;

// The server of this process, its size fixed by the first test that runs.
void start_desktop(int w, int h) {
  static std::optional<test_support::PrivateXServer> server;
  static std::optional<test_support::Openbox> wm;
  if (QCoreApplication::instance() != nullptr) return;
  server.emplace(std::to_string(w) + "x" + std::to_string(h) + "x24");
  wm.emplace();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  (void)test_support::make_runtime_dir("small-screen");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

// A dock along the bottom of the screen that reserves `height` px, as a
// desktop panel does; the window manager takes it out of the work area.
class BottomPanel {
 public:
  BottomPanel(int screen_w, int screen_h, int height) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, static_cast<int16_t>(screen_h - height),
                      static_cast<uint16_t>(screen_w), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, type, XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[12] = {0, 0, 0, static_cast<uint32_t>(height),      0, 0, 0, 0,
                                0, 0, 0, static_cast<uint32_t>(screen_w - 1)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                        12, strut);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                        strut);
    xcb_map_window(c_, win_);
    xcb_flush(c_);
  }
  ~BottomPanel() {
    xcb_destroy_window(c_, win_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t win_ = 0;
};

struct Screen {
  int width, height;
  int panel;  // px of bottom panel, 0 for none
};

class SmallScreenX11 : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    const Screen s = GetParam();
    start_desktop(s.width, s.height);
    observer_.emplace();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    if (screen->geometry().size() != QSize(s.width, s.height))
      GTEST_SKIP() << "this screen size needs a process of its own (ctest runs each test in one)";
    if (s.panel > 0) {
      panel_ = std::make_unique<BottomPanel>(s.width, s.height, s.panel);
      ASSERT_TRUE(wait_for([&] { return screen->availableGeometry().height() == s.height - s.panel; }))
          << "the work area leaves out the panel: " << screen->availableGeometry().height();
    }
    i18n::init("en-US");
    orvel_app::settings::Settings settings;
    settings.screenshot.save_dir = folder_.path().string();
    settings.screenshot.overlay_enabled = false;
    settings.screenshot.auto_copy_to_clipboard = false;
    state_ = std::make_unique<AppState>(settings, nullptr);
    state::set_app_state(state_.get());
  }

  void TearDown() override {
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel_.reset();
  }

  ShotAnnotateView* open_editor() {
    const size_t before = state_->registry.list(WindowGroup::Editors).size();
    window_flows().open_shot_annotate(state_.get(), editor_test::pattern_shot(900, 600));
    if (!wait_for([&] { return state_->registry.list(WindowGroup::Editors).size() == before + 1; }))
      return nullptr;
    auto* v = annotate_view_of(state_->registry.list(WindowGroup::Editors).back().data());
    if (v == nullptr || !wait_for([&] { return v->window()->isVisible() && v->model().display_image; }))
      return nullptr;
    return v;
  }

  // The window's frame as the X server has it (the window manager's
  // decorations included).
  std::optional<QRect> frame_on_server(const QWidget* w) const {
    const auto f = observer_->frame(static_cast<xcb_window_t>(w->window()->winId()));
    if (!f) return std::nullopt;
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(observer_->conn(), xcb_get_geometry(observer_->conn(), *f), nullptr);
    if (g == nullptr) return std::nullopt;
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return r;
  }

  // The framed window lies inside the work area, with a title bar above it.
  bool framed_within(const QWidget* w, const QRect& area) const {
    const auto f = frame_on_server(w);
    return f && area.contains(*f) && f->top() < w->window()->mapToGlobal(QPoint(0, 0)).y();
  }

  // Each of `ids` is shown, whole, inside the top bar and the window, and no
  // two controls of the bar overlap.
  static void expect_bar_whole(ShotAnnotateView* v, std::initializer_list<const char*> ids) {
    auto* bar = v->findChild<shot_annotate::TopBar*>("shot-annotate-top-bar");
    ASSERT_NE(bar, nullptr);
    const QRect bar_rect = bar->geometry();
    EXPECT_EQ(bar_rect.width(), v->width());
    for (const char* id : ids) {
      const std::optional<QRect> r = element_rect_in(v, QString::fromLatin1(id));
      ASSERT_TRUE(r) << id << " is not shown";
      EXPECT_TRUE(find_element(v, QString::fromLatin1(id))->isVisibleTo(v)) << id << " is hidden";
      EXPECT_TRUE(bar_rect.contains(*r))
          << id << " is cut off at " << r->x() << "," << r->y() << " " << r->width() << "x" << r->height()
          << " in a bar " << bar_rect.width() << " wide";
    }
    const std::vector<QWidget*> shown = bar->controls();
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(QRect(QPoint(0, 0), bar->size()).contains(shown[i]->geometry()))
          << qPrintable(shown[i]->objectName()) << " reaches past the bar";
      for (size_t j = i + 1; j < shown.size(); ++j) {
        EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
            << qPrintable(shown[i]->objectName()) << " lies over " << qPrintable(shown[j]->objectName());
      }
    }
  }

  test_support::TempDir folder_{"small-screen"};
  std::unique_ptr<AppState> state_;
  std::unique_ptr<BottomPanel> panel_;
  test_support::RealWiring wiring_;
  // The test's own connection, made once this process's server runs.
  std::optional<Observer> observer_;
};

constexpr std::initializer_list<const char*> kKept = {
    "shot-pin",  "shot-annotate-menu", "shot-tool-select", "shot-overlay-add", "shot-add-capture",
    "shot-undo", "shot-redo",          "shot-zoom-chip",   "shot-bg-preset",   "shot-annotate-ocr"};

TEST_P(SmallScreenX11, TheEditorOpensWithinTheWorkAreaAndKeepsItsBarAtTheMinimumWidth) {
  const Screen s = GetParam();
  const QRect area(0, 0, s.width, s.height - s.panel);
  ShotAnnotateView* v = open_editor();
  ASSERT_NE(v, nullptr);
  QWidget* window = v->window();
  EXPECT_TRUE(wait_for([&] { return framed_within(v, area); }))
      << "the frame should lie within " << area.width() << "x" << area.height() << ", it is at "
      << frame_on_server(v).value_or(QRect()).x() << "," << frame_on_server(v).value_or(QRect()).y() << " "
      << frame_on_server(v).value_or(QRect()).width() << "x" << frame_on_server(v).value_or(QRect()).height();
  EXPECT_LE(window->width(), ShotAnnotateView::kWidth);
  EXPECT_GE(window->width(), ShotAnnotateView::kMinWidth);
  EXPECT_GE(window->height(), ShotAnnotateView::kMinHeight);
  // The window uses the room it has: wider than the minimum and most of the
  // work area's height.
  EXPECT_GT(window->width(), s.width - 200);
  EXPECT_GT(window->height(), area.height() - 120);
  expect_bar_whole(v, kKept);
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  QTest::qWait(500);  // the picture only: what the server shows once painted
  test_support::gallery::save_image(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    "shot-annotate-screen-" + size);
  // A second editor cascades and still fits.
  ShotAnnotateView* second = open_editor();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(wait_for([&] { return framed_within(second, area); }));
  second->window()->close();

  // At the minimum width the right-hand group stays whole and the tools
  // that do not fit move into the "more" menu.
  auto* bar = v->findChild<shot_annotate::TopBar*>("shot-annotate-top-bar");
  ASSERT_NE(bar, nullptr);
  set_window_geometry(window, QRect(window->geometry().topLeft(), QSize(720, 480)));
  ASSERT_TRUE(wait_for([&] { return v->width() == 720 && bar->width() == 720; })) << v->width();
  expect_bar_whole(v, kKept);
  expect_bar_whole(v, {"shot-more-tools"});
  const QStringList overflowed = bar->overflowed();
  ASSERT_FALSE(overflowed.isEmpty());
  EXPECT_TRUE(overflowed.contains(QStringLiteral("shot-tool-crop"))) << "the last tools go first";
  for (const QString& id : overflowed) {
    const QWidget* b = find_element(v, id);
    ASSERT_NE(b, nullptr) << qPrintable(id);
    EXPECT_FALSE(b->isVisibleTo(v)) << qPrintable(id) << " is in the menu, not the bar";
  }

  QTest::qWait(500);  // the picture only: what the server shows once painted
  test_support::gallery::save_image(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    "shot-annotate-screen-" + size + "-narrow");
  // A click on "more" lists them; choosing the crop tool there chooses it.
  window->activateWindow();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == window; }));
  const std::optional<QRect> more = element_rect_in(v, u"shot-more-tools");
  ASSERT_TRUE(more);
  // On a loaded machine a click can land while the window is still being
  // framed: each is tried a few times.
  const auto click_until = [&](QPoint at, const std::function<bool()>& done) {
    for (int i = 0; i < 3; ++i) {
      observer_->click(at.x(), at.y());
      if (wait_for(done, 5000)) return true;
    }
    return false;
  };
  QMenu* menu = nullptr;
  ASSERT_TRUE(click_until(v->mapToGlobal(more->center()), [&] {
    menu = bar->findChild<QMenu*>("shot-more-menu");
    return menu != nullptr && menu->isVisible();
  }));
  QAction* crop = menu->findChild<QAction*>("shot-tool-crop");
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->text(), QStringLiteral("Crop"));
  ASSERT_TRUE(click_until(menu->mapToGlobal(menu->actionGeometry(crop).center()),
                          [&] { return v->model().tool == orvel_app::annotate::AnnotateTool::Crop; }));
  // The crop size read-out joins the bar and the rest stays whole.
  ASSERT_TRUE(wait_for([&] { return element_rect_in(v, u"shot-crop-size-control").has_value(); }));
  expect_bar_whole(v, kKept);
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreenX11,
                         ::testing::Values(Screen{1280, 720, 0}, Screen{1366, 768, 40}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  (info.param.panel ? "WithAPanel" : "");
                         });

}  // namespace
