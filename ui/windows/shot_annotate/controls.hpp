// The small controls the editor window repeats: its palette (the theme's
// colours under the editor's names), icon buttons, tool buttons and chips.
// Each control is a widget whose objectName is its element id and whose
// accessible name is its label.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "ui/theme/palette.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::shot_annotate {

// The editor's colours for one sync.
struct EditorPalette {
  QColor bg, surface, hover, fill, border, border_strong, text, text2, text3, on_accent, accent, accent_hover,
      accent_soft, danger, success;

  static EditorPalette from(const theme::ThemePalette& p);
  // The palette of the current theme setting.
  static EditorPalette current();
  friend bool operator==(const EditorPalette&, const EditorPalette&) = default;
};

// A pop-up menu in the editor's colours, drawn like the file menu: a
// rounded card on the panel colour with a thin border, 13 px rows that take
// the control fill under the pointer.
class EditorMenu : public QMenu {
 public:
  EditorMenu(QWidget* parent, const EditorPalette& palette);

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The current theme as a Qt palette, for the standard message boxes the
// editor opens, so that they match the window.
QPalette dialog_palette();

// The editor's tooltip for `text`: a ShotTip in the colours of the current
// theme setting.
QWidget* editor_tip(const QString& text);

// The editor's slider look: a 4 px track filled to `fraction` in the accent
// colour and a 12 px knob, across a widget of `size`.
void paint_slider(QPainter& p, const QSize& size, float fraction, const EditorPalette& palette);

// A clickable, custom-painted control: an icon, a label, or both.
class EditorButton : public QWidget {
 public:
  EditorButton(QWidget* parent, const QString& id, widgets::Icon icon, std::function<void()> press);

  void set_label(const QString& text);
  void set_icon(widgets::Icon icon) {
    icon_ = icon;
    update();
  }
  // The icon's colour instead of the state's (a toggle's own look).
  void set_ink(std::optional<QColor> ink) {
    if (ink_ == ink) return;
    ink_ = ink;
    update();
  }
  void set_tip(const QString& tip);
  void set_active(bool active);  // drawn with the accent wash
  void set_enabled_look(bool enabled);
  // Each sync hands the palette on; only a new one repaints.
  void set_colours(const EditorPalette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    update();
  }
  // Fixed size; a width of 0 sizes the button to its label.
  void set_box(int width, int height, int radius, int icon_px);
  void set_filled(bool filled) { filled_ = filled; }
  // The icon after the label, at the right end (a drop-down's caret).
  void set_trailing_icon(bool trailing) { trailing_icon_ = trailing; }
  void set_bordered(bool bordered, bool accent_border) {
    bordered_ = bordered;
    accent_border_ = accent_border;
  }
  bool active() const { return active_; }
  bool enabled_look() const { return enabled_; }
  QString label() const { return label_; }
  widgets::Icon icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  widgets::Icon icon_;
  std::optional<QColor> ink_;
  std::function<void()> press_;
  EditorPalette palette_;
  QString label_;
  int radius_ = 8;
  int icon_px_ = 16;
  bool has_icon_ = true;
  bool active_ = false;
  bool enabled_ = true;
  bool hovered_ = false;
  bool pressed_ = false;
  bool filled_ = false;
  bool trailing_icon_ = false;
  bool bordered_ = false;
  bool accent_border_ = false;
};

}  // namespace orvel_ui::windows::shot_annotate
