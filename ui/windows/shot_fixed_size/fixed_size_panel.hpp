// The fixed-size form as the area picker shows it: a modal sheet over the
// whole picker with the numeric fields, their steppers, the three switches,
// the aspect lock, the presets list and Cancel / Apply; and the preset
// manager overlay that lists "None" and every stored preset with "Set
// default" and delete. Both are children of the picker, rebuilt from the
// picker's state on its syncs, and act only through its FixedSizeHost.
#pragma once

#include <QtWidgets/QBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/palette.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_host.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_parts.hpp"

namespace orvel_ui::windows::shot_fixed_size {

// A scrim over the picker whose controls are rebuilt from the picker's state
// only when something they show changed, so that hover survives the
// picker's syncs.
class HostedScrim : public parts::Scrim {
 protected:
  HostedScrim(const QString& id, QColor dim, FixedSizeHost& host, QWidget* parent);
  // Fits the scrim to the picker, rebuilds when `key` (all the controls
  // show) differs from the last build's, and shows the scrim on top.
  void show_for(const QString& key);
  // Removes the last build's controls.
  void drop_controls();
  virtual void rebuild() = 0;

  FixedSizeHost& host_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();

 private:
  QString built_key_;
};

class FixedSizePanel : public HostedScrim {
 public:
  FixedSizePanel(FixedSizeHost& host, QWidget* parent);
  // Shows the form's current values.
  void sync(const FixedSizeEditor& form, const std::vector<FixedSizePreset>& presets,
            const theme::ThemePalette& palette);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild() override;
  void place();

  FixedSizeEditor form_;
  std::vector<FixedSizePreset> presets_;
  QWidget* sheet_ = nullptr;
  QWidget* drop_ = nullptr;
  QWidget* presets_button_ = nullptr;
};

class FixedSizeManagerOverlay : public HostedScrim {
 public:
  FixedSizeManagerOverlay(FixedSizeHost& host, QWidget* parent);
  void sync(const std::vector<FixedSizePreset>& presets, const std::optional<std::string>& default_id,
            const theme::ThemePalette& palette);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild() override;
  void place();

  std::vector<FixedSizePreset> presets_;
  std::optional<std::string> default_id_;
  QWidget* card_ = nullptr;
};

// The element ids of one manager view's rows ("{}" takes the preset id).
struct ManagerRowIds {
  const char* none_row;
  const char* none_default;
  const char* row;
  const char* set_default;
  const char* remove;
};
inline constexpr ManagerRowIds kOverlayRowIds{"fs-ov-none", "fs-ov-none-def", "fs-ov-{}", "fs-ov-def-{}",
                                              "fs-ov-del-{}"};
inline constexpr ManagerRowIds kWindowRowIds{"fs-mgr-none", "fs-mgr-none-def", "fs-mgr-{}", "fs-def-{}",
                                             "fs-del-{}"};

// Adds the "None" row and one row per preset (stored order) to `list`; both
// manager views share them. A click on "Set default" calls `set_default`
// (none for the "None" row), on delete `remove`.
void add_manager_rows(QBoxLayout* list, const std::vector<FixedSizePreset>& presets,
                      const std::optional<std::string>& default_id, const theme::ThemePalette& palette,
                      const ManagerRowIds& ids,
                      const std::function<void(std::optional<std::string>)>& set_default,
                      const std::function<void(const std::string&)>& remove);

// The "Close" button of both manager views.
QWidget* manager_close_button(const char* id, const theme::ThemePalette& palette, std::function<void()> click,
                              QWidget* parent = nullptr);

}  // namespace orvel_ui::windows::shot_fixed_size
