// Hover tooltips of our own windows: small custom views shown next to an
// element while the pointer rests on it. The element registers a builder
// that makes a new tooltip view each time one is needed:
//
//   widgets::set_tooltip(chip, [label, keys, palette] {
//     return widgets::chip_hover_tip_keys(label, keys, palette);
//   });
//
// ChipTip shows a label and, optionally, the shortcut as a key cap (chips
// and buttons of the bars and pickers); ShotTip shows a text only (the
// annotate editor). Both keep a copy of the palette they were built with.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "ui/theme/palette.hpp"

namespace orvel_ui::widgets {

// Palette slots a tooltip uses.
inline constexpr std::size_t kTipBackground = 1;
inline constexpr std::size_t kTipKeyBackground = 3;
inline constexpr std::size_t kTipBorder = 6;
inline constexpr std::size_t kTipText = 8;
inline constexpr std::size_t kTipKeyText = 10;

class ChipTip : public QWidget {
 public:
  ChipTip(QString label, std::optional<QString> keys, theme::ThemePalette palette, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  const std::optional<QString>& keys() const { return keys_; }
  const theme::ThemePalette& palette_copy() const { return palette_; }
  // The key cap's rectangle; none without keys.
  std::optional<QRectF> key_cap_rect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  std::optional<QString> keys_;
  theme::ThemePalette palette_;
};

// A new chip tooltip (the label already localised, keys already turned into
// display text with shortcut_glyphs).
ChipTip* chip_hover_tip_keys(const QString& label, const std::optional<QString>& keys,
                             const theme::ThemePalette& palette, QWidget* parent = nullptr);

// Shows the builder's view beside `target` while the pointer rests on it
// (Qt's tooltip timing), instead of a plain text tooltip, also in windows
// that do not have the focus. A null builder removes it. The view is made
// anew every time and deleted when it hides.
void set_tooltip(QWidget* target, std::function<QWidget*()> builder);

// The tooltip view shown now, if any.
QWidget* current_tooltip();

// Shows the plain text tooltips (QWidget::toolTip) of `root` and of every
// widget inside it, its pop-ups included, as the view `builder` makes for
// the text, in place of Qt's own tooltip. A null builder stops it.
void route_text_tooltips(QWidget* root, std::function<QWidget*(const QString& text)> builder);

// Where nothing blends a window's transparent parts with the desktop (no
// compositor), gives the window `w` the outline of a rectangle rounded by
// `radius` at its current size, so its corners show what lies beneath
// instead of black squares. Call it again after every resize.
void round_without_compositor(QWidget* w, qreal radius);

}  // namespace orvel_ui::widgets

namespace orvel_ui::windows::shot_annotate {

// A text-only tooltip of the annotate editor; its text wraps.
class ShotTip : public QWidget {
 public:
  ShotTip(QString text, theme::ThemePalette palette, QWidget* parent = nullptr);
  static ShotTip* view(const QString& text, const theme::ThemePalette& palette, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const theme::ThemePalette& palette_copy() const { return palette_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  theme::ThemePalette palette_;
};

}  // namespace orvel_ui::windows::shot_annotate
