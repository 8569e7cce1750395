// The pages of the settings window. A page is built once, the first time it
// is shown, and brought up to date on every sync of the window from
// AppState's settings and the view's own state; its controls change the
// settings through the view.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "app/settings/settings.hpp"
#include "ui/windows/settings/settings_model.hpp"

class QVBoxLayout;

namespace orvel_ui::windows::settings_window {

class SettingsView;

class Page : public QWidget {
 public:
  explicit Page(QWidget* parent = nullptr);
  // Called on every sync, in the order added.
  void on_sync(std::function<void(const orvel_app::settings::Settings&)> f);
  void sync(const orvel_app::settings::Settings& s);
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
  std::vector<std::function<void(const orvel_app::settings::Settings&)>> syncers_;
};

Page* build_page(SettingsPage page, SettingsView* view, QWidget* parent);

// Every running effect of the settings brought in line with them after a
// reset of all settings: key bindings and hotkeys, the log flag, the
// language, the tray icon, the taskbar presence and the login item.
void apply_running_effects(SettingsView* view, const orvel_app::settings::Settings& before);

}  // namespace orvel_ui::windows::settings_window
