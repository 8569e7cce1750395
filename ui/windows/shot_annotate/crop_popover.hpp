// The crop tool's controls: the size control in the top bar (the caption and
// the chip with the pending crop's size), the popover it opens (width and
// height fields, pixels or percent, the aspect lock, Cancel and Resize), and
// the action bar under the crop rectangle (Revert to Original, Cancel,
// Crop). What they do is the model's (app/annotate/crop.hpp); these widgets
// show it and forward the clicks and the typed text.
//
// The fields are line edits that take the keyboard while they are edited,
// so typing, the caret, selection, clipboard and input methods work as in
// any field; what reaches the text is held to digits and '.' by the model.
#pragma once

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>
#include <functional>

#include "app/annotate/editor_model.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// A rounded button with a text label and an optional icon, in the fills the
// crop controls use.
class PillButton : public QWidget {
 public:
  struct Look {
    QColor fill, hover_fill, ink, border;
    int pixel_size = 12;
    int radius = 6;
    int padding = 12;
    bool bold = false;
  };
  PillButton(QWidget* parent, const QString& id, std::function<void()> press);
  void set_label(const QString& label);
  void set_icon(std::optional<widgets::Icon> icon, int px = 12);
  void set_look(const Look& look, int height);
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> press_;
  QString label_;
  std::optional<widgets::Icon> icon_;
  int icon_px_ = 12;
  Look look_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// One size field: digits and '.' only, six characters at most; Enter
// applies, Escape drops the typed text.
class CropField : public QLineEdit {
 public:
  CropField(QWidget* parent, orvel_app::annotate::EditorModel& model, orvel_app::annotate::CropDimension d);
  // Called after the model applied or dropped the text (the editor takes
  // the keyboard back).
  std::function<void()> on_done;
  // Called before a field starts editing (other edits end first).
  std::function<void()> on_begin;
  void sync(const EditorPalette& palette);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool edited() const;
  void begin(bool keep_caret);
  // Puts `inserted` in place of the selection through the model's rules.
  void insert_filtered(const QString& inserted);

  orvel_app::annotate::EditorModel& model_;
  orvel_app::annotate::CropDimension dim_;
  bool syncing_ = false;
};

// The top bar's part: "Image size" and the chip with the read-out.
class CropSizeControl : public QWidget {
 public:
  CropSizeControl(QWidget* parent, orvel_app::annotate::EditorModel& model);
  void sync(const EditorPalette& palette);
  // The read-out: "{w} × {h} {unit}".
  QString readout() const;
  // The read-out the chip shows since the last sync.
  QString shown_readout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  PillButton* chip_ = nullptr;
  int caption_w_ = 0;
};

// The popover under the size control.
class CropPopover : public QWidget {
 public:
  static constexpr int kWidth = 280;
  CropPopover(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model);
  // Shown while open, placed 36 px under and 48 px right of `control`
  // (view px), kept inside the window.
  void sync(const EditorPalette& palette, QPoint control);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ShotAnnotateView* view_;
  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  CropField* width_ = nullptr;
  CropField* height_ = nullptr;
  PillButton* lock_ = nullptr;
  PillButton* px_ = nullptr;
  PillButton* pct_ = nullptr;
  PillButton* cancel_ = nullptr;
  PillButton* apply_ = nullptr;
};

// Revert to Original, Cancel and Crop, under the crop rectangle.
class CropActionBar : public QWidget {
 public:
  CropActionBar(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model);
  void sync(const EditorPalette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
  PillButton* revert_ = nullptr;
  PillButton* cancel_ = nullptr;
  PillButton* confirm_ = nullptr;
};

}  // namespace orvel_ui::windows::shot_annotate
