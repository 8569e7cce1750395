#include "ui/windows/settings/open_settings.hpp"

#include <xcb/xcb.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <cstdio>

#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/settings/settings_view.hpp"

namespace orvel_ui::windows {

using settings_window::SettingsPage;
using settings_window::SettingsView;

namespace {

constexpr int kSettleMs = 48;
constexpr int kActivateMs = 32;

// Asks the window manager to make `window` the active window, as a pager
// would (source 2), so that the request is honoured even while another
// client has the focus.
void request_active(QWidget* window) {
  xcb_connection_t* c = native::x11::connection();
  const auto id = native::x11::window_of(window);
  if (c == nullptr || !id) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = *id;
  ev.type = native::x11::atom("_NET_ACTIVE_WINDOW");
  ev.data.data32[0] = 2;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, native::x11::root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

QWidget* live_window(AppState& app) {
  QWidget* w = app.registry.registered(WindowSlot::Settings);
  if (w != nullptr && !w->isVisible()) w = nullptr;
  if (w == nullptr) app.registry.forget(WindowSlot::Settings);
  return w;
}

}  // namespace

bool focus_settings_window(QWidget* window) {
  if (window == nullptr || !window->isVisible()) return false;
  native::force_window_front(window);
  window->raise();
  window->activateWindow();
  request_active(window);
  return true;
}

void open_settings(AppState& app) {
  capture_control_bar::close_bar_dropdown(app);
  if (QWidget* open = live_window(app)) {
    QPointer<QWidget> w(open);
    QTimer::singleShot(0, open, [w] {
      if (w) focus_settings_window(w);
    });
    return;
  }
  WindowOptions o;
  o.title = i18n::t("common-settings");
  o.min_size = QSize(SettingsView::kLeastWidth, 520);
  o.focus = true;
  o.show = true;
  o.resizable = true;
  o.minimizable = true;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  o.escape_closes = true;
  o.size = QSize(900, 700);
  SettingsView* view = open_window(std::make_unique<SettingsView>(&app), o);
  if (view == nullptr) {
    std::fprintf(stderr, "could not open the settings window: %s\n", last_window_error().c_str());
    return;
  }
  QWidget* window = view->window();
  app.registry.open(WindowSlot::Settings, window);
  QPointer<QWidget> w(window);
  QTimer::singleShot(kSettleMs, window, [w] {
    if (!w) return;
    native::set_normal_level(w);
    native::force_window_front(w);
    QTimer::singleShot(kActivateMs, w, [w] {
      if (w) focus_settings_window(w);
    });
  });
}

void open_settings_page(AppState& app, SettingsPage page) {
  open_settings(app);
  if (auto* view = settings_window::settings_view_of(live_window(app))) view->open_on_page(page);
}

void open_settings_tab(AppState& app, const std::optional<std::string>& tab) {
  if (tab) {
    if (auto page = settings_window::page_from_tab(*tab)) return open_settings_page(app, *page);
  }
  open_settings(app);
}

}  // namespace orvel_ui::windows
