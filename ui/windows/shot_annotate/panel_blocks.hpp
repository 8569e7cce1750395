// Building blocks of the editor's side panels, shared by every tab:
//
//  - SwatchBlock: two rows of the sixteen fixed colours, a none swatch and a
//    custom swatch, for one colour target. A fixed swatch applies its colour
//    (`set_target_color`), the none swatch clears (`clear_target_color`), the
//    custom one opens the colour dialog (colour_panel.hpp).
//
//      auto* sw = new SwatchBlock(view, this, ColorTarget{ColorTarget::Tag::Watermark});
//      place_swatches(*this, sw, watermark.color, false);   // in sync()
//
//  - Property sliders: `make_prop_slider` gives a PanelSlider wired to the
//    model (live value while held, one undo entry on the release), and
//    `place_slider_row` lays a label, its read-out and the track.
//
//      slider_ = make_prop_slider(view, this, PropSlider::Opacity);
//      place_slider_row(*this, slider_, label, PropSlider::Opacity, value);  // in sync()
//
//  - PanelDropdown: a chip showing the current value and, while the model's
//    `open_menu` holds its number, a menu of rows under it. One menu is open
//    at a time; a chip press toggles it, choosing a row closes it.
//
//      dd_ = new PanelDropdown(view, this, "shot-head-dd", 1);
//      dd_->set_chip(label, preview, {72, 22});                    // in sync()
//      dd_->set_options({...});
//      dd_->sync(palette);
//      place(dd_->chip(), PanelDropdown::kChipHeight);
//      dd_->place_menu(*this);
#pragma once

#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/annotate/style_state.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

class QScrollArea;

namespace orvel_ui::windows::shot_annotate {

using orvel_app::annotate::ColorTarget;
using orvel_app::annotate::PropSlider;

// ---- swatches ---------------------------------------------------------------------

// One round swatch: a fixed colour, the none swatch or the custom one.
class Swatch : public QWidget {
 public:
  enum class Kind : uint8_t { Fixed, None, Custom };
  static constexpr int kSize = 18;
  Swatch(QWidget* parent, const QString& id, Kind kind, std::function<void()> press);
  // Fixed: its fill and whether it is light; custom: the fill, if any.
  void set_fill(std::optional<QColor> fill, bool light);
  // Selected (fixed, none) or the accent ring (custom).
  void set_marked(bool marked);
  void set_colours(const EditorPalette& p);
  bool marked() const { return marked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Kind kind_;
  std::function<void()> press_;
  EditorPalette palette_;
  std::optional<QColor> fill_;
  bool light_ = false;
  bool marked_ = false;
};

class SwatchBlock : public QWidget {
 public:
  static constexpr int kGap = 6;
  static constexpr int kWidth = 9 * Swatch::kSize + 8 * kGap;  // 210
  static constexpr int kHeight = 2 * Swatch::kSize + kGap;     // 42
  // The narrowest block: the columns closer together (the panel's scroll
  // bar takes 10 px of its width).
  static constexpr int kMinGap = 2;
  static constexpr int kMinWidth = 9 * Swatch::kSize + 8 * kMinGap;

  SwatchBlock(ShotAnnotateView& view, QWidget* parent, ColorTarget target);
  // The target's colour text as shown, and whether it has none.
  void set_color(const std::string& text, bool none, const EditorPalette& palette);
  ColorTarget target() const { return target_; }
  // The column gap at the block's width: 6 px, less where the width is short.
  static int gap_for(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ShotAnnotateView& view_;
  ColorTarget target_;
  std::array<Swatch*, 16> fixed_{};
  Swatch* none_ = nullptr;
  Swatch* custom_ = nullptr;
};

// Lays a swatch block at the column's next place: 210 px wide, or the
// column's width where that is less (the gaps then shrink so the row of nine
// stays one row); then shows `text` (and the none mark) on it.
void place_swatches(PanelColumn& column, SwatchBlock* block, const std::string& text, bool none);

// ---- sliders ------------------------------------------------------------------------

// A property slider: a press and moves hold the value on the selected layer
// (or set the tool's), any release of the left button commits it.
PanelSlider* make_prop_slider(ShotAnnotateView& view, QWidget* parent, PropSlider kind);
// The read-out of a shown value ("Auto" looked up for block size and blur).
QString prop_slider_readout_text(PropSlider kind, float value);
// Lays one slider row: the label with the read-out at its right, 6 px, the
// 24 px track with its knob at the value.
void place_slider_row(PanelColumn& column, PanelSlider* slider, const QString& label, PropSlider kind,
                      float value);
// The same with a read-out of the caller's and the knob's fraction.
void place_slider_row(PanelColumn& column, PanelSlider* slider, const QString& label, const QString& readout,
                      float fraction);

// ---- switch ---------------------------------------------------------------------------

// A row with a text at the left and an on/off switch (34 x 20) at the right;
// the switch's element id is `id`.
class SwitchRow : public QWidget {
 public:
  static constexpr int kHeight = 24;
  SwitchRow(QWidget* parent, const QString& id, std::function<void()> press);
  void set_state(const QString& text, bool on, const EditorPalette& palette);
  bool on() const { return on_; }
  QWidget* toggle() const { return switch_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* switch_ = nullptr;
  QString text_;
  EditorPalette palette_;
  bool on_ = false;
};

// ---- dropdowns ------------------------------------------------------------------------

// Paints a value's small drawing into `bounds` in one colour.
using PreviewPainter = std::function<void(QPainter& p, const QRectF& bounds, const QColor& colour)>;

class DropdownChip;
class DropdownMenu;

class PanelDropdown {
 public:
  static constexpr int kChipHeight = 32;
  static constexpr int kRowHeight = 28;  // unless set_row_height says otherwise
  static constexpr int kMaxRows = 6;     // more scroll in a panel of seven rows

  struct Option {
    QString id;  // the row's element id
    QString label;
    PreviewPainter preview;  // may be empty
    QSize preview_size;
    bool marked = false;  // the shown value
    std::function<void()> choose;
  };

  // `id` names the dropdown: the chip is "{id}-in", the menu "{id}-menu";
  // `menu` is its `open_menu` number.
  PanelDropdown(ShotAnnotateView& view, QWidget* parent, const QString& id, uint8_t menu);

  // The chip's content: a preview of the shown value, a text, or both.
  void set_chip(const QString& text, PreviewPainter preview = {}, QSize preview_size = {});
  void set_options(std::vector<Option> options);
  // Run when the chip opens the menu (before the model notifies).
  std::function<void()> on_open;

  void sync(const EditorPalette& palette);
  bool open() const;
  QWidget* chip() const;
  QWidget* menu() const;
  // The open menu's height: 28 px a row, 196 px with more than six rows.
  int menu_height() const;
  // Taller rows for menus whose previews need them.
  void set_row_height(int px);
  int row_height() const { return row_height_; }
  // Places the menu the whole width of the column when open; hides it when
  // closed.
  void place_menu(PanelColumn& column);
  const QString& id() const { return id_; }

 private:
  ShotAnnotateView& view_;
  QString id_;
  uint8_t menu_;
  int row_height_ = kRowHeight;
  DropdownChip* chip_ = nullptr;
  DropdownMenu* menu_widget_ = nullptr;
};

// Sets the model's hooks that style edits reach the window through: the
// tool style and watermark memory in the settings, text measuring.
void install_style_hooks(ShotAnnotateView& view);

}  // namespace orvel_ui::windows::shot_annotate
