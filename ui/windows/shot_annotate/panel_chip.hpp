// A chip of the side panel's choice rows: a centred label on the control
// background, or in the accent colours while selected; a click (press and
// release on it) runs its action.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>

#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows::shot_annotate {

class PanelChip : public QWidget {
 public:
  PanelChip(QWidget* parent, const QString& id, std::function<void()> click);

  void set_label(const QString& text);
  void set_tip(const QString& tip);
  void set_selected(bool selected);
  void set_colours(const EditorPalette& palette);
  // Text size and corner radius.
  void set_look(int text_px, int radius);
  // The width the label needs with `padding` on each side.
  int natural_width(int padding) const;
  bool selected() const { return selected_; }
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> click_;
  EditorPalette palette_;
  QString label_;
  int text_px_ = 11;
  int radius_ = 6;
  bool selected_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace orvel_ui::windows::shot_annotate
