// The pickers' host side that the application state provides: its settings
// and their changes, one-off translation language, scroll bar and naming
// dialog, permission snapshot and countdown generation. The capture flows
// derive from it and supply the flows.
#pragma once

#include "ui/shell/app_state.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui::windows {

class AppStatePickerHost : public ShotPickerHost {
 public:
  explicit AppStatePickerHost(AppState& app) : app_(app) {}

  const orvel_app::settings::Settings& settings() const override { return *app_.settings; }
  void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) override {
    app_.settings.change(edit);
  }
  void set_translate_lang_once(std::optional<orvel_app::settings::TranslateTargetLang> l) override {
    app_.shot_flow.translate_lang_once = l;
  }
  bool scroll_bar_is_open() const override {
    return app_.registry.registered(WindowSlot::ShotScrollBar) != nullptr;
  }
  bool save_dialog_is_open() const override { return fixed_size_save_window() != nullptr; }
  QWidget* fixed_size_save_window() const override {
    return app_.registry.registered(WindowSlot::FixedSizeSave);
  }
  void set_fixed_size_save_window(QWidget* window) override {
    if (window != nullptr) {
      app_.registry.open(WindowSlot::FixedSizeSave, window);
    } else {
      app_.registry.forget(WindowSlot::FixedSizeSave);
    }
  }
  std::vector<QWidget*> shot_area_picker_windows() override {
    std::vector<QWidget*> out;
    for (const auto& h : app_.registry.list(WindowGroup::ShotAreaPickers)) {
      if (h && !h->property("orvel_removed").toBool()) out.push_back(h.data());
    }
    return out;
  }
  orvel_capture::PermissionSnapshot permission_snapshot() const override { return app_.permissions; }
  uint64_t current_countdown_generation() const override { return app_.shot_flow.timed_shot_generation; }

 protected:
  AppState& app_;
};

}  // namespace orvel_ui::windows
