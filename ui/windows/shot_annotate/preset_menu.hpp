// The background preset menu under the top bar's preset button: the saved
// looks (apply, delete), None, a name field to save the current look, and
// the default preset new captures open with.
#pragma once

#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/document/background_style.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

class QLineEdit;

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// The 36 x 22 picture of a look's background.
void paint_look_swatch(QPainter& p, const QRectF& box, const std::optional<orvel_app::BackgroundStyle>& bg,
                       const EditorPalette& palette);

// The look's summary in the current language ("Gradient 4K").
std::string current_look_summary(const ShotAnnotateView& view);

// The top bar's preset button.
void toggle_preset_menu(ShotAnnotateView& view);

class PresetMenu : public QWidget {
 public:
  static constexpr int kWidth = 260;
  static constexpr int kRowHeight = 32;

  // Shown while the menu is open, its top right at `anchor` (view px).
  static void sync_for(ShotAnnotateView& view, const EditorPalette& palette, QPoint anchor);
  static PresetMenu* find(const ShotAnnotateView& view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  explicit PresetMenu(ShotAnnotateView& view);
  void sync(const EditorPalette& palette, QPoint anchor);
  void save();

  ShotAnnotateView& view_;
  EditorPalette palette_;
  std::vector<QWidget*> rows_;  // rebuilt on every sync
  QLineEdit* name_ = nullptr;
  EditorButton* save_ = nullptr;
  EditorButton* add_ = nullptr;
};

}  // namespace orvel_ui::windows::shot_annotate
