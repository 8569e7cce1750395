#include "ui/windows/settings/shortcut_rows.hpp"

#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "capture/hotkeys.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/settings/settings_view.hpp"

namespace orvel_ui::windows::settings_window {

namespace {

// Whether another application holds `chord` as the global hotkey `hotkey`
// (by the latest grab change, which the hotkey flows keep in AppState).
bool shot_chord_held_elsewhere(const AppState& app, std::string_view chord,
                               orvel_capture::ShotHotkey hotkey) {
  if (app.hotkeys.held_elsewhere.empty()) return false;
  const auto compiled = orvel_capture::compile_chord(chord, hotkey);
  return compiled &&
         std::ranges::find(app.hotkeys.held_elsewhere, *compiled) != app.hotkeys.held_elsewhere.end();
}

}  // namespace

ShortcutGroup::ShortcutGroup(SettingsView* view, QWidget* parent) : Card(parent), view_(view) {
  title_ = new TextLabel({}, 12, 500, TextLabel::Role::Secondary, this);
  title_->setContentsMargins(16, 14, 16, 6);
  column()->addWidget(title_);
}

void ShortcutGroup::sync(const QString& title, const std::vector<ShortcutAction>& actions,
                         const orvel_app::settings::ShortcutSettings& shortcuts) {
  title_->setText(title);
  bool same = actions.size() == entries_.size();
  for (size_t i = 0; same && i < actions.size(); ++i) same = entries_[i].action == actions[i];
  if (!same) {
    for (Entry& e : entries_) {
      delete e.row;
      delete e.divider;
    }
    entries_.clear();
    for (size_t i = 0; i < actions.size(); ++i) {
      auto* chip = new KeyChip;
      chip->apply_palette(view_->current_palette());
      const ShortcutAction action = actions[i];
      QObject::connect(chip, &Pressable::clicked, chip,
                       [view = view_, action] { view->begin_capture(action); });
      auto* row = new Row(Icon::Keyboard, chip, this);
      column()->addWidget(row);
      QWidget* divider = nullptr;
      if (i + 1 < actions.size()) {
        divider = new Divider(this);
        column()->addWidget(divider);
      }
      row->show();
      if (divider) divider->show();
      apply_palette_tree(row, view_->current_palette());
      if (divider) apply_palette_tree(divider, view_->current_palette());
      entries_.push_back({action, row, chip, divider});
    }
  }
  const auto capturing = view_->capturing();
  const AppState* app = view_->app();
  for (Entry& e : entries_) {
    const bool mine = capturing == e.action;
    const std::string& chord = chord_of(shortcuts, e.action);
    // A global hotkey whose keys another application grabbed first: the
    // chord stays stored and still fires, but that application gets it too.
    const bool held = !mine && app && takes_double_tap(e.action) &&
                      shot_chord_held_elsewhere(*app, chord, shot_hotkey_of(e.action));
    const char* hint = held                         ? "settings-shortcut-held-elsewhere"
                       : !mine                      ? "settings-click-to-rebind"
                       : takes_double_tap(e.action) ? "settings-press-shot-shortcut"
                                                    : "settings-press-key";
    e.row->set_texts(i18n::t(shortcut_label_id(e.action)), i18n::t(hint));
    e.row->label()->hint->set_role(held ? TextLabel::Role::Warning : TextLabel::Role::Secondary);
    e.row->setProperty("held-elsewhere", held);
    const QString text = mine            ? i18n::t("settings-press-shortcut")
                         : chord.empty() ? i18n::t("common-off")
                                         : chord_label(chord);
    e.chip->set_state(QString::fromStdString(chord), text, mine);
    e.chip->setAccessibleName(i18n::t(shortcut_label_id(e.action)) + ": " + text);
  }
}

Row* ShortcutGroup::row(ShortcutAction action) const {
  for (const Entry& e : entries_)
    if (e.action == action) return e.row;
  return nullptr;
}

KeyChip* ShortcutGroup::chip(ShortcutAction action) const {
  for (const Entry& e : entries_)
    if (e.action == action) return e.chip;
  return nullptr;
}

}  // namespace orvel_ui::windows::settings_window
