// The layer panel on the editor's left: shown with two or more captures or
// any image overlay, it lists the overlays (last first) and then the
// captures (last first), so the top of the list is the top of the stack.
// Each row selects on a click, opens the layer menu on a right press, and
// carries an eye (overlays) and a lock.
#pragma once

#include <QtWidgets/QWidget>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

class QScrollArea;

namespace orvel_ui::windows::shot_annotate {

class LayerRow;

class LayerPanel : public QWidget {
 public:
  LayerPanel(QWidget* parent, orvel_app::annotate::EditorModel& model);

  // Whether the panel belongs on screen for the model's captures and overlays.
  static bool wanted(const orvel_app::annotate::EditorModel& model);
  void sync(const EditorPalette& palette);

  // The rows in list order: (kind, index).
  std::vector<std::pair<orvel_app::annotate::LayerRowKind, size_t>> rows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<LayerRow*> row_widgets_;
};

// The detail line of a row: the overlay's opacity as a percentage (with
// " · Δ" for the difference blend), "100%" for a capture.
QString layer_row_detail(const orvel_app::annotate::EditorModel& model,
                         orvel_app::annotate::LayerRowKind kind, size_t index);
// The name of a row.
QString layer_row_name(const orvel_app::annotate::EditorModel& model, orvel_app::annotate::LayerRowKind kind,
                       size_t index);

}  // namespace orvel_ui::windows::shot_annotate
