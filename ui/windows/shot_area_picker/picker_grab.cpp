#include "ui/windows/shot_area_picker/picker_grab.hpp"

#include <algorithm>
#include <cstdlib>

#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace orvel_ui::windows {
namespace {

xcb_connection_t* qt_connection() {
  if (qGuiApp == nullptr) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t root_of(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

}  // namespace

PickerGrab::PickerGrab() = default;

PickerGrab::~PickerGrab() { release(); }

void PickerGrab::refresh(uint32_t focus, const std::vector<uint32_t>& own) {
  if (released_) return;
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  const xcb_window_t root = root_of(c);
  const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  auto pc = xcb_grab_pointer(c, 1, root, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE,
                             XCB_CURSOR_NONE, XCB_CURRENT_TIME);
  auto kc = xcb_grab_keyboard(c, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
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

void PickerGrab::release() {
  if (released_) return;
  released_ = true;
  pointer_ = keyboard_ = false;
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  // A round trip, so that the server has let go before anyone acts on it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace orvel_ui::windows
