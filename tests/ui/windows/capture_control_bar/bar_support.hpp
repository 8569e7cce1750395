// Shared set-up of the capture control bar tests: a private home with its
// own settings folder, an AppState from given settings, recorders for the
// flows the bar starts, and waiting on observed state.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace bar_test {

namespace ccb = orvel_ui::windows::capture_control_bar;

// Runs the event loop until `done()` holds or 20 s pass.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 20000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets queued calls and deferred steps run.
inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A left click at the centre of `w` (press and release, delivered directly).
inline void click(QWidget* w, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = w->rect().center();
  QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// What the bar asked of the flows.
struct FlowLog {
  std::vector<ccb::ShotHotkey> hotkeys;
  std::vector<std::string> calls;
  std::vector<QString> toasts;
  std::vector<ccb::OpenedShot> opened;
};

// Installs recorders in the bar's flows for its lifetime.
class Flows {
 public:
  Flows() {
    auto& f = *double_;
    f.dispatch_shot_hotkey = [this](orvel_capture::ShotHotkey h) {
      log.hotkeys.push_back(static_cast<ccb::ShotHotkey>(static_cast<uint8_t>(h)));
    };
    f.open_display_picker = [this] { log.calls.push_back("display-picker"); };
    f.open_window_picker = [this] { log.calls.push_back("window-picker"); };
    f.open_area_picker = [this] { log.calls.push_back("area-picker"); };
    f.open_settings = [this] { log.calls.push_back("settings"); };
    f.open_shot_history = [this] { log.calls.push_back("history"); };
    f.start_shot_translate = [this] { log.calls.push_back("translate"); };
    f.open_shot_toast = [this](const QString& t) { log.toasts.push_back(t); };
    f.annotate_opened_shot = [this](const ccb::OpenedShot& s) { log.opened.push_back(s); };
    f.open_screen_recording_settings = [this] { log.calls.push_back("privacy-pane"); };
  }
  FlowLog log;

 private:
  // An empty record: what the test does not record is left unset.
  orvel_ui::wiring::TestDouble<orvel_ui::windows::WindowFlows> double_{orvel_ui::windows::WindowFlows{}};
};

// A private home for settings.json, recordings and screenshots.
class Home {
 public:
  Home() {
    test_support::gallery::app();
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir.path() / ".state").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "Recordings");
    std::filesystem::create_directories(dir.path() / "Shots");
  }
  orvel_app::settings::Settings settings() const {
    orvel_app::settings::Settings s;
    s.advanced.recordings_folder = dir.path() / "Recordings";
    s.screenshot.save_dir = (dir.path() / "Shots").string();
    return s;
  }
  std::unique_ptr<orvel_ui::AppState> state(orvel_app::settings::Settings s) {
    auto st = std::make_unique<orvel_ui::AppState>(std::move(s), nullptr);
    orvel_ui::state::set_app_state(st.get());
    return st;
  }
  test_support::EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir dir{"bar-home"};
};

}  // namespace bar_test
