// The editor's status line under the canvas (a notice, or "Processing…"
// while the display image is being made or an output runs) and, floating
// over the whole window, the layer context menu with its scrim.
#pragma once

#include <QtWidgets/QWidget>

#include "app/annotate/editor_model.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows::shot_annotate {

// The status line: a strip kHeight high under the canvas, as wide as it,
// with the text 16 px from its left; it lets the pointer through. The
// canvas ends above it, so that a notice never covers the picture.
class StatusLayer : public QWidget {
 public:
  static constexpr int kHeight = 30;

  StatusLayer(QWidget* parent, const orvel_app::annotate::EditorModel& model);
  // Repaints only when the text or its colour changed.
  void sync(const EditorPalette& palette);
  // The text shown now; empty when none.
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  QString shown_;  // the text last painted for
};

// The layer menu's scrim over the whole window and the menu (one Delete
// item), placed at the press clamped to 8..420 by 40..720; the menu fades
// in each time it opens.
class LayerMenu : public QWidget {
 public:
  LayerMenu(QWidget* parent, orvel_app::annotate::EditorModel& model);
  void sync(const EditorPalette& palette);
  // The menu's rectangle in the window.
  QRect menu_rect() const;
  static QPoint menu_origin(float x, float y);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool delete_enabled() const;

  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  widgets::FadeIn* fade_ = nullptr;  // the menu in its fade, while open
};

}  // namespace orvel_ui::windows::shot_annotate
