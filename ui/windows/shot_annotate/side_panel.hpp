// The side panel at the editor's right edge: a strip of five tab buttons and,
// beside it, a scrolling column with the chosen tab's content (annotation
// properties or the selected image overlay, background, 3D, watermark,
// transform). The frame keeps no state of its own: the tab is the model's
// `props_tab`, and each sync lays the content out again from the model.
//
// Each tab's content is a `PanelColumn` made by its own builder (the
// `make_*` functions below, each defined beside its panel). A column is made
// once per editor and kept while hidden, so that a held slider or a field
// being typed in survives the syncs that its own edits cause.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <vector>

#include "app/annotate/editor_enums.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

class QScrollArea;

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// A 24 px slider. A press grabs the pointer: moves give live values
// wherever the pointer goes, and the release of the left button anywhere
// commits, so a value is never left shown but not set.
class PanelSlider : public QWidget {
 public:
  PanelSlider(QWidget* parent, const QString& id, std::function<void(float t)> live,
              std::function<void()> commit);
  void set_fraction(float f);
  float fraction() const { return fraction_; }
  void set_colours(const EditorPalette& p) {
    palette_ = p;
    update();
  }
  float fraction_at(qreal x) const;
  bool held() const { return held_; }
  // A key's step: moves the knob to `f` and commits it there, as a press
  // and release at that place would.
  void step_to(float f);
  // Paints a knob that moved while its picture was being composed.
  void show_knob();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(float)> live_;
  std::function<void()> commit_;
  EditorPalette palette_;
  float fraction_ = 0.0f;
  bool held_ = false;
  bool knob_waits_ = false;  // moved, not painted there yet
};

// One tab's content: a column of painted texts and child controls, laid out
// from the top by `sync` with the helpers below. Its height follows what it
// placed, and the panel's scroll area scrolls it.
class PanelColumn : public QWidget {
 public:
  // The panel less the tab strip and its borders, when no scroll bar shows.
  static constexpr int kWidth = 276 - 36 - 1;
  static constexpr int kPad = 14;
  static constexpr int kGap = 12;

  // Lays the content out again from the model.
  virtual void sync(const EditorPalette& palette) = 0;
  // Called when the user leaves this column's tab (ends what is being typed).
  virtual void leave() {}

  ShotAnnotateView& view() const { return view_; }

  // Layout helpers for sync() and for the sections other files build into a
  // column: start, then each item below the last, then end.
  void begin_layout(const EditorPalette& palette);
  // An 11 px section label in weight 500 and the secondary text colour;
  // `right` is a value drawn at the right end in a monospaced face.
  void section_label(const QString& text, const QString& right = {});
  // A wrapped 11 px hint in the secondary text colour.
  void hint(const QString& text);
  // A plain text line of `px` pixels in the tertiary text colour.
  void small_label(const QString& text, int px = 10);
  // Equal-width items in one row.
  void row(const std::vector<QWidget*>& items, int height, int gap = 6);
  // Items of their own widths (their current width) in rows that wrap.
  void wrap_row(const std::vector<QWidget*>& items, int height, int gap = 6);
  // One item the whole width.
  void place(QWidget* w, int height);
  // Space between items, in addition to the usual gap.
  void space(int px) { y_ += px; }
  void end_layout();
  int inner_width() const { return std::max(0, width() - 2 * kPad); }
  // Where the next item goes.
  int next_y() const { return y_; }
  const EditorPalette& palette() const { return palette_; }

 protected:
  PanelColumn(ShotAnnotateView& view, QWidget* parent, const char* id);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

  EditorPalette palette_;

 private:
  enum class TextRole : uint8_t { Section, Hint, Small };
  struct Text {
    QString text;
    QString right;
    QRect rect;
    TextRole role;
  };
  ShotAnnotateView& view_;
  std::vector<Text> texts_;
  int y_ = 0;
  int laid_out_width_ = -1;
};

// The tab contents; each builder is defined with its panel.
PanelColumn* make_annotate_props(ShotAnnotateView& view, QWidget* parent);
PanelColumn* make_image_overlay_panel(ShotAnnotateView& view, QWidget* parent);
PanelColumn* make_background_panel(ShotAnnotateView& view, QWidget* parent);
PanelColumn* make_watermark_panel(ShotAnnotateView& view, QWidget* parent);
PanelColumn* make_3d_panel(ShotAnnotateView& view, QWidget* parent);
PanelColumn* make_transform_panel(ShotAnnotateView& view, QWidget* parent);

// The panel: 276 px wide, the whole height below the top bar.
class SidePanel : public QWidget {
 public:
  static constexpr int kWidth = 276;
  static constexpr int kStripWidth = 36;

  explicit SidePanel(ShotAnnotateView& view);
  void sync(const EditorPalette& palette);
  // The content column of a kind, made on first use.
  enum class Content : uint8_t { Props, ImageOverlay, Background, Watermark, ThreeD, Transform, Count };
  PanelColumn& content(Content c);
  // What the current tab shows.
  Content shown() const;
  // The tab buttons' click: switches the model's tab.
  void choose_tab(orvel_app::annotate::PropsTab tab);

  // The keyboard in the panel (side_panel_keys.cpp). The canvas keeps Tab
  // for itself, so the panel is a pane of its own that F6 moves the keys
  // into; inside it Tab walks the controls in reading order under a ring.
  bool has_keys() const { return has_keys_; }
  // Takes the keys: to the control last used here if it is still shown,
  // else to the first one.
  void take_keys();
  // Hands the keys back to the canvas, ending what is being typed here.
  void give_back_keys();
  // A key while the panel has the keys; true when the panel used it.
  bool key(const QKeyEvent& event);
  // The control the keys are on, if any.
  QWidget* key_control() const { return has_keys_ ? key_control_.data() : nullptr; }
  // What the keys reach, in reading order: the tab strip, then the shown
  // tab's controls from the top, each row from the left.
  std::vector<QWidget*> key_controls() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void move_keys(int step);
  void put_keys_on(QWidget* control);
  void sync_key_ring();
  // Whether a field of the panel is being typed in, and its end.
  bool typing() const;
  void end_typing();

  ShotAnnotateView& view_;
  EditorPalette palette_;
  std::array<EditorButton*, 5> tabs_{};
  QScrollArea* scroll_ = nullptr;
  std::array<PanelColumn*, static_cast<size_t>(Content::Count)> contents_{};
  Content current_ = Content::Count;
  QWidget* key_ring_ = nullptr;
  QPointer<QWidget> key_control_;
  int key_index_ = 0;
  bool has_keys_ = false;
};

}  // namespace orvel_ui::windows::shot_annotate
