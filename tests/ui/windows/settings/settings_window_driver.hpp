// The settings window driven as a user does, for its X11 tests: opened by a
// "glimara:" link, its elements found by id and clicked through XTest, and
// the settings file read back as a start reads it.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QPoint>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <chrono>
#include <string>

#include "app/settings/settings.hpp"
#include "core/files.hpp"
#include "ui/native/window_position.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace settings_test {

using orvel_ui::windows::settings_window::SettingsView;

// The settings window the link `url` opened, once it shows; null when it
// never did.
inline SettingsView* open_by_link(orvel_ui::AppState& app, const std::string& url) {
  orvel_ui::windows::url_commands::handle(app, url);
  SettingsView* v = nullptr;
  picker_test::wait_for([&] {
    v = orvel_ui::windows::settings_window::settings_view_of(
        app.registry.registered(orvel_ui::WindowSlot::Settings));
    return v != nullptr && v->window()->isVisible();
  });
  return v;
}

inline QWidget* element(SettingsView* v, const char* id) {
  return orvel_ui::find_element(v, QString::fromUtf8(id));
}

// A real click through XTest at the middle of `w`, once its window is the
// active one where the window manager put it, with the page scrolled so
// that `margin` pixels around `w` show.
inline void click_widget(SettingsView* v, QWidget* w, int margin) {
  ASSERT_TRUE(picker_test::wait_for([&] { return w->isVisible(); }));
  const auto win = orvel_ui::native::x11::window_of(w->window());
  ASSERT_TRUE(picker_test::wait_for([&] { return win && picker_test::active_window() == *win; }))
      << "window active";
  // Where the window manager put the window, which Qt may not know yet.
  orvel_ui::native::resync_window_position(w->window());
  if (auto* body = qobject_cast<QScrollArea*>(element(v, "settings-body")))
    body->ensureWidgetVisible(w, 0, margin);
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(50));
  const QPoint at = w->mapToGlobal(w->rect().center());
  picker_test::move_pointer(at.x(), at.y());
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
}

// The settings file as the next start reads it; the defaults when there is
// none or it does not read.
inline orvel_app::settings::Settings stored_settings() {
  namespace s = orvel_app::settings;
  auto text = orvel_core::files::read_all(s::settings_file());
  if (!text) return {};
  return s::parse_settings(*text).value_or(s::Settings{});
}

}  // namespace settings_test
