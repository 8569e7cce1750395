#include "ui/native/capture_visibility.hpp"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <map>

#include "capture/x11/exclusion.hpp"
#include "ui/native/x11.hpp"

namespace orvel_ui::native {

namespace {

struct Tracked {
  QPointer<QWidget> window;
  CaptureVisibility rule;
  xcb_window_t id = XCB_WINDOW_NONE;  // the native window last put on (or kept off) the list
  bool excluded = false;
};

class Tracker : public QObject {
 public:
  std::map<QObject*, Tracked> windows;

  static Tracker& get() {
    static Tracker* t = new Tracker;  // lives as long as the process
    return *t;
  }

  void apply(Tracked& t) {
    if (t.window.isNull()) return;
    const std::optional<xcb_window_t> id = x11::window_of(t.window);
    // A recreated native window: the old id may be reused by another client.
    if (t.excluded && (!id || *id != t.id)) {
      orvel_capture::x11::include_window(t.id);
      t.excluded = false;
    }
    if (!id) return;
    t.id = *id;
    // Only a window on screen is kept out: while one is on the list every
    // window of a desktop without a compositor is redirected into a pixmap
    // of its own, which a hidden window kept on for the rest of the
    // session. Qt sends the show before it maps the window, so the list
    // has it before its first frame.
    const bool hide = !captured(t.rule) && t.window->isVisible();
    if (hide && !t.excluded) orvel_capture::x11::exclude_window(t.id);
    if (!hide && t.excluded) orvel_capture::x11::include_window(t.id);
    t.excluded = hide;
  }

  void forget(QObject* obj) {
    auto it = windows.find(obj);
    if (it == windows.end()) return;
    if (it->second.excluded) orvel_capture::x11::include_window(it->second.id);
    windows.erase(it);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
        event->type() == QEvent::WinIdChange) {
      auto it = windows.find(watched);
      if (it != windows.end()) apply(it->second);
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

bool captured(CaptureVisibility rule) {
  switch (rule) {
    case CaptureVisibility::Always:
      return true;
    case CaptureVisibility::WithBar:
      return BAR_IN_CAPTURE.load(std::memory_order_acquire);
    case CaptureVisibility::WhileRecording:
      return RECORDING_ACTIVE.load(std::memory_order_acquire);
    case CaptureVisibility::Never:
      return false;
  }
  return true;
}

void track_capture(QWidget* window, CaptureVisibility rule) {
  if (window == nullptr) return;
  window = window->window();
  Tracker& t = Tracker::get();
  auto [it, added] = t.windows.try_emplace(window, Tracked{QPointer<QWidget>(window), rule});
  it->second.rule = rule;
  if (added) {
    window->installEventFilter(&t);
    // destroyed() comes after the native window is gone, so the id kept in
    // the entry is the one to take off the list.
    QObject::connect(window, &QObject::destroyed, &t, [&t](QObject* obj) { t.forget(obj); });
  }
  t.apply(it->second);
}

void apply_capture_visibility() {
  Tracker& t = Tracker::get();
  for (auto& [obj, tracked] : t.windows) t.apply(tracked);
}

bool is_excluded(const QWidget* window) {
  const auto id = x11::window_of(window);
  if (!id) return false;
  const std::vector<xcb_window_t> list = orvel_capture::x11::excluded_windows();
  return std::find(list.begin(), list.end(), *id) != list.end();
}

}  // namespace orvel_ui::native
