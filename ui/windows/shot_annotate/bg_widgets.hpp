// The pieces the background tab is built from: a painted, clickable box
// (swatches, tiles, cells, the picture area), chips, the gradient editor and
// the output size section. Each section keeps its widgets and lays them out
// into the tab's column on every sync.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "app/annotate/look_handlers.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

class QLineEdit;

namespace orvel_ui::windows::shot_annotate {

class SwatchBlock;

// A box painted by its owner that reacts to a left click.
class PaintBox : public QWidget {
 public:
  using Paint = std::function<void(QPainter& p, const QRectF& box, bool hovered)>;
  PaintBox(QWidget* parent, const QString& id, Paint paint, std::function<void()> press);
  void set_paint(Paint paint) {
    paint_ = std::move(paint);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Paint paint_;
  std::function<void()> press_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// A 24 px chip with a label.
EditorButton* make_chip(QWidget* parent, const QString& id, std::function<void()> press);
void sync_chip(EditorButton* chip, const QString& label, bool active, const EditorPalette& palette);

// The white and grey checkerboard of a transparent swatch.
void paint_checkerboard(QPainter& p, const QRectF& box);
// A colour text as a swatch colour (first six digits, opaque).
QColor swatch_colour(const std::string& text);

// The custom gradient editor, inside the gradients section.
class GradientEditor {
 public:
  GradientEditor(QWidget* column, ShotAnnotateView& view);
  // Lays the editor out below the column's last item; `shown` collects what it placed.
  void lay_out(PanelColumn& column, std::vector<QWidget*>& shown);

 private:
  ShotAnnotateView& view_;
  PaintBox* preview_ = nullptr;
  EditorButton* linear_ = nullptr;
  EditorButton* radial_ = nullptr;
  std::vector<EditorButton*> directions_;  // the 3 x 3 grid, reading order
  std::vector<EditorButton*> centres_;
  std::vector<EditorButton*> sizes_;
  std::vector<PaintBox*> stops_;  // one per possible stop
  EditorButton* add_ = nullptr;
  QWidget* track_ = nullptr;
  EditorButton* delete_ = nullptr;
  std::vector<SwatchBlock*> stop_colours_;  // one per possible stop: their ids name the stop
};

// The output size section: group tabs, size chips, fields and swap.
class OutputSizeSection {
 public:
  OutputSizeSection(QWidget* column, ShotAnnotateView& view);
  void lay_out(PanelColumn& column, std::vector<QWidget*>& shown);

 private:
  ShotAnnotateView& view_;
  std::vector<EditorButton*> tabs_;
  std::vector<std::vector<PaintBox*>> chips_;  // per group
  QLineEdit* width_ = nullptr;
  QLineEdit* height_ = nullptr;
  PaintBox* times_ = nullptr;
  EditorButton* swap_ = nullptr;
};

}  // namespace orvel_ui::windows::shot_annotate
