#include "ui/windows/picker_base/picker_grab.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace orvel_ui::windows {
namespace {

xcb_connection_t* qt_connection() {
  if (qGuiApp == nullptr) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t root_of(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The grabs report every key, and every button pressed outside our own
// windows, relative to the root window, which Qt would drop. The filter hands
// them to the picker that should have them: whatever window held the focus
// when the picker opened, and wherever the pointer was while a picker's
// overlay was not yet in front of the screen (a right click there still
// cancels).
class GrabRetarget : public QAbstractNativeEventFilter {
 public:
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_window_t target = XCB_WINDOW_NONE;
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (target == XCB_WINDOW_NONE || type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    const uint8_t kind = ev->response_type & 0x7F;
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
      if (key->event == root) key->event = target;
    } else if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE) {
      auto* button = reinterpret_cast<xcb_button_press_event_t*>(ev);
      if (button->event != root) return false;
      const std::optional<QPoint> origin = origin_of(target);
      if (!origin) return false;
      button->event = target;
      button->child = XCB_WINDOW_NONE;
      button->event_x = static_cast<int16_t>(button->root_x - origin->x());
      button->event_y = static_cast<int16_t>(button->root_y - origin->y());
    }
    return false;
  }

 private:
  // Where the server has this process's top-level window `id`.
  static std::optional<QPoint> origin_of(xcb_window_t id) {
    for (const QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->handle() != nullptr && w->winId() == id) return w->geometry().topLeft();
    }
    return std::nullopt;
  }
};

GrabRetarget& retarget() {
  static GrabRetarget filter;
  return filter;
}

}  // namespace

bool shift_held() {
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root_of(c)), nullptr);
  const bool down = r != nullptr && (r->mask & XCB_MOD_MASK_SHIFT) != 0;
  std::free(r);
  return down;
}

void ungrab_picker_input() {
  retarget().target = XCB_WINDOW_NONE;
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

PickerGrab::PickerGrab() = default;

PickerGrab::~PickerGrab() { release(); }

void PickerGrab::refresh(uint32_t focus, const std::vector<uint32_t>& own) {
  if (released_) return;
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  const xcb_window_t root = root_of(c);
  const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                        XCB_EVENT_MASK_LEAVE_WINDOW;
  auto pc = xcb_grab_pointer(c, 1, root, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE,
                             XCB_CURSOR_NONE, XCB_CURRENT_TIME);
  auto kc = xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  if (!filter_installed_) {
    filter_installed_ = true;
    qGuiApp->installNativeEventFilter(&retarget());
  }
  retarget().root = root;
  retarget().target = focus != 0 ? xcb_window_t{focus}
                                 : (own.empty() ? xcb_window_t{XCB_WINDOW_NONE} : xcb_window_t{own.front()});
  auto fc = xcb_get_input_focus(c);
  if (auto* r = xcb_grab_pointer_reply(c, pc, nullptr)) {
    pointer_ = r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
  }
  if (auto* r = xcb_grab_keyboard_reply(c, kc, nullptr)) {
    keyboard_ = r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
  }
  if (auto* r = xcb_get_input_focus_reply(c, fc, nullptr)) {
    const bool ours = std::find(own.begin(), own.end(), r->focus) != own.end();
    std::free(r);
    if (!ours && focus != 0) xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, focus, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
}

void PickerGrab::suspend() {
  if (released_ || (!pointer_ && !keyboard_)) return;
  pointer_ = keyboard_ = false;
  ungrab_picker_input();
}

void PickerGrab::release() {
  if (released_) return;
  released_ = true;
  pointer_ = keyboard_ = false;
  if (filter_installed_) {
    retarget().target = XCB_WINDOW_NONE;
    if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(&retarget());
    filter_installed_ = false;
  }
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  // A round trip, so that the server has let go before anyone acts on it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace orvel_ui::windows
