// A titled card of shortcut rows: each row shows its action, a hint that
// follows the capture, and the key chip whose click records a new chord.
#pragma once

#include <QtCore/QString>
#include <vector>

#include "app/settings/settings.hpp"
#include "ui/windows/settings/settings_model.hpp"
#include "ui/windows/settings/settings_widgets.hpp"

namespace orvel_ui::windows::settings_window {

class SettingsView;

class ShortcutGroup : public Card {
 public:
  ShortcutGroup(SettingsView* view, QWidget* parent = nullptr);
  // Rebuilds the rows when the actions change, then sets every text.
  void sync(const QString& title, const std::vector<ShortcutAction>& actions,
            const orvel_app::settings::ShortcutSettings& shortcuts);
  void sync(const QString& title, const std::vector<ShortcutAction>& actions,
            const orvel_app::settings::Settings& s) {
    sync(title, actions, s.shortcuts);
  }
  KeyChip* chip(ShortcutAction action) const;

 private:
  struct Entry {
    ShortcutAction action;
    Row* row;
    KeyChip* chip;
    QWidget* divider;
  };
  SettingsView* view_;
  TextLabel* title_;
  std::vector<Entry> entries_;
};

}  // namespace orvel_ui::windows::settings_window
