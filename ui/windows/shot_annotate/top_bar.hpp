// The editor's top bar: pin and file menu, the tool buttons, the slice Cut
// button, the hover colour read-out, text recognition, add capture, the
// background preset button, undo, redo and the zoom chip. The window manager
// draws the title bar, so no room is kept for window buttons. On a narrow
// window the right-hand group keeps its place and the tools (or the
// multi-selection buttons) that do not fit go into a "more" menu.
#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <array>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows {
class ShotAnnotateView;
}

class QMenu;

namespace orvel_ui::windows::shot_annotate {

class PillButton;
class CropSizeControl;

class TopBar : public QWidget {
 public:
  TopBar(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model);

  void sync(const EditorPalette& palette);

  // The label the zoom chip shows.
  static QString zoom_label(float zoom);
  // The label of the preset button.
  QString preset_label() const;
  // Where the file menu hangs from: the menu button's top left (bar px).
  QPoint file_menu_anchor() const { return file_menu_->pos(); }
  // The crop size control (bar px, the same as the window's); empty while
  // it is not shown.
  QRect crop_control_rect() const;
  // Whether a canvas change (a slice band, a crop being drawn) changed what
  // the bar shows: the Cut button or the crop size read-out.
  bool crop_or_cut_stale() const;
  // The controls the bar shows, in no particular order (bar px geometry).
  std::vector<QWidget*> controls() const;
  // The element ids of the buttons the "more" menu holds now, in bar order.
  QStringList overflowed() const;
  // Opens the "more" menu under its button.
  QMenu* open_more_menu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void lay_out();

  ShotAnnotateView* view_;
  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  EditorButton* pin_ = nullptr;
  EditorButton* file_menu_ = nullptr;
  std::vector<EditorButton*> tools_;  // in bar order
  std::vector<EditorButton*> multi_;  // the multi-selection bar, in bar order
  int multi_separator_ = -1;          // x of its separator; -1 when not shown
  PillButton* slice_cut_ = nullptr;
  QWidget* hover_color_ = nullptr;
  EditorButton* ocr_ = nullptr;
  EditorButton* add_capture_ = nullptr;
  EditorButton* add_overlay_ = nullptr;  // lays a picture over the shot
  EditorButton* preset_ = nullptr;
  EditorButton* undo_ = nullptr;
  EditorButton* redo_ = nullptr;
  EditorButton* zoom_chip_ = nullptr;
  CropSizeControl* crop_size_ = nullptr;  // with the crop tool or a pending crop
  std::array<int, 2> separators_{};       // x of the two separators
  EditorButton* more_ = nullptr;          // the menu of what does not fit
  bool tools_wanted_ = true;              // the tools, not the multi-selection bar
  std::vector<bool> multi_wanted_;        // which multi-selection buttons apply
  std::vector<EditorButton*> overflow_;   // the buttons in the "more" menu
};

}  // namespace orvel_ui::windows::shot_annotate
