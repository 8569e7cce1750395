// The shot windows' test fixture on a real X server with openbox: an
// application state, recorded file-manager reveals, shots and window probes.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/history/library.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/shot_countdown/shot_countdown.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace shot_windows_test {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using foundation_test::Observer;
using foundation_test::wait_for;

inline CapturedShot gradient_shot(uint32_t w, uint32_t h, double points_w = 0) {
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

inline QPoint centre_of(const QWidget* view, QStringView id) {
  auto r = element_rect_in(view, id);
  EXPECT_TRUE(r) << id.toString().toStdString();
  return view->mapToGlobal(r ? r->center() : QPoint());
}

// Whether the window is mapped and viewable on the server: a click before
// that lands on the desktop (where openbox opens its own menu).
inline bool viewable(const Observer& obs, const QWidget* w) {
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
inline QPoint server_origin(const Observer& obs, const QWidget* w) {
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      obs.conn(),
      xcb_translate_coordinates(obs.conn(), static_cast<xcb_window_t>(w->window()->winId()), obs.root(), 0,
                                0),
      nullptr);
  const QPoint at = r != nullptr ? QPoint(r->dst_x, r->dst_y) : QPoint(-99999, -99999);
  std::free(r);
  return at;
}
inline bool placed_as_qt_thinks(const Observer& obs, const QWidget* w) {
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
    services_->reveal_path = [this](const fs::path& p) { revealed_.push_back(p); };
  }
  void TearDown() override {
    for (auto& w : QApplication::topLevelWidgets()) w->close();
    // Loads still running read the scratch folder and the catalogue: let
    // them end before the fixture and the process go away.
    orvel_ui::work_pool().waitForDone(30000);
    QApplication::processEvents();
    state::set_app_state(nullptr);
    state_.reset();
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
  // The file manager is recorded; the flows a test needs are its own.
  orvel_ui::wiring::TestDouble<CaptureServices> services_;
  orvel_ui::wiring::TestDouble<WindowFlows> flows_;
};

}  // namespace shot_windows_test
