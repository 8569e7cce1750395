// The building blocks every settings page is made of: the page header, cards
// of rows, the row (icon tile, title and hint, control), dividers, choice
// bars of chips, the on/off switch, the text field box, key chips and plain
// buttons. They hold no settings: a page builds them once and its sync sets
// what they show; colours come from the window's palette, handed to every
// block by `apply_palette`.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "icons/kind.hpp"
#include "ui/theme/palette.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace orvel_ui {
class InputLine;
class InputHost;
namespace widgets {
class IconWidget;
}
}  // namespace orvel_ui

namespace orvel_ui::windows::settings_window {

using orvel_icons::kind::Icon;
using Palette = theme::ThemePalette;

// The palette entries by the names the settings window uses.
QColor window_bg(const Palette& p);
QColor card_bg(const Palette& p);
QColor track_bg(const Palette& p);
QColor chip_selected_bg(const Palette& p);
QColor border(const Palette& p);
QColor border_strong(const Palette& p);
QColor text_primary(const Palette& p);
QColor text_secondary(const Palette& p);
QColor text_tertiary(const Palette& p);
QColor contrast_ring(const Palette& p);
QColor accent(const Palette& p);
QColor accent_soft(const Palette& p);
QColor danger(const Palette& p);
QColor success(const Palette& p);
QColor warning(const Palette& p);

// A block that takes the palette.
class Themed {
 public:
  virtual ~Themed() = default;
  virtual void apply_palette(const Palette& p) = 0;
};

// A widget that paints itself in the palette's colours: it keeps the palette
// it was last handed and repaints. One with more to redo on a new palette
// (a colour handed to a child) does that in `palette_changed`.
template <class Base>
class PaletteWidget : public Base, public Themed {
 public:
  using Base::Base;
  void apply_palette(const Palette& p) override {
    palette_ = p;
    palette_changed();
    this->update();
  }

 protected:
  virtual void palette_changed() {}

  Palette palette_ = Palette::dark();
};

// Hands `p` to every Themed widget under `root` (and `root` itself), and
// its focus ring colour to every Pressable.
void apply_palette_tree(QWidget* root, const Palette& p);

// A text label in a palette colour.
class TextLabel : public QLabel, public Themed {
 public:
  enum class Role { Primary, Secondary, Tertiary, Warning, Danger, Success };
  TextLabel(const QString& text, int pixel_size, int weight, Role role, QWidget* parent = nullptr);
  void apply_palette(const Palette& p) override;
  void set_role(Role role);
  Role role() const { return role_; }

 private:
  Role role_;
  Palette palette_ = Palette::dark();
};

// Something with hover and click: a left click released inside emits. The
// keyboard reaches it as well: Tab stops on it (a click leaves the focus
// where it was, with the view that edits the fields), Space or Return
// presses it, and while it holds the focus a ring in the palette's text
// colour, which stands out on the accent fills and the page alike, says so.
class Pressable : public QWidget {
  Q_OBJECT
 public:
  explicit Pressable(QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  void set_focus_ring(const QColor& colour);

 signals:
  void clicked();

 protected:
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool hovered_ = false;
  bool pressed_ = false;
  QColor ring_;  // the focus ring's colour, from the window's palette
};

// One chip of a choice bar: 28 px high, radius 6, 12 px text; the selected
// one filled.
class ChoiceChip : public Pressable, public Themed {
 public:
  ChoiceChip(const QString& id, const QString& label, QWidget* parent = nullptr);
  void set_label(const QString& label);
  void set_selected(bool on);
  bool selected() const { return selected_; }
  const QString& label() const { return label_; }
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool selected_ = false;
  Palette palette_ = Palette::dark();
};

// A choice bar: chips with ids `row_id` followed by their index, sharing
// the bar's width (`slot` px; 0: as wide as the chips). `on_pick` gets the
// index of the clicked chip.
class ChoiceBar : public QWidget, public Themed {
 public:
  ChoiceBar(const QString& row_id, const std::vector<QString>& labels, int slot,
            std::function<void(int)> on_pick, QWidget* parent = nullptr);
  // Replaces the chips (a list that changes with another setting).
  void set_labels(const std::vector<QString>& labels);
  void set_slot(int slot);
  // Chip i is selected when `selected(i)`.
  void set_selected(const std::function<bool(int)>& selected);
  ChoiceChip* chip(int i) const;
  int count() const { return static_cast<int>(chips_.size()); }
  void apply_palette(const Palette& p) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString row_id_;
  std::function<void(int)> on_pick_;
  int slot_ = 0;
  std::vector<ChoiceChip*> chips_;
  QHBoxLayout* layout_;
  Palette palette_ = Palette::dark();
};

// The on/off switch: a 42 x 26 track, a 20 px white knob.
class Toggle : public Pressable, public Themed {
 public:
  Toggle(const QString& id, QWidget* parent = nullptr);
  void set_on(bool on);
  bool on() const { return on_; }
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override { return {42, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
  Palette palette_ = Palette::dark();
};

// A 32 px tile with the row's icon.
class IconTile : public QWidget, public Themed {
 public:
  IconTile(Icon icon, QWidget* parent = nullptr);
  void apply_palette(const Palette& p) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  widgets::IconWidget* icon_;
  Palette palette_ = Palette::dark();
};

// A page's icon in the header (22 px, text colour).
class HeaderIcon : public QWidget, public Themed {
 public:
  HeaderIcon(Icon icon, QWidget* parent = nullptr);
  void apply_palette(const Palette& p) override;

 private:
  widgets::IconWidget* icon_;
};

// Title (14 px, 500) over hint (12 px), wrapping.
class RowLabel : public QWidget {
 public:
  RowLabel(QWidget* parent = nullptr);
  TextLabel* title;
  TextLabel* hint;
};

// A row: tile, label, control.
class Row : public QWidget {
 public:
  Row(Icon icon, QWidget* control, QWidget* parent = nullptr);
  RowLabel* label() const { return label_; }
  void set_texts(const QString& title, const QString& hint);

 private:
  RowLabel* label_;
};

// A card of rows: radius 14, card fill, 1 px border.
class Card : public QWidget, public Themed {
 public:
  explicit Card(QWidget* parent = nullptr);
  // Appends `w`, with a divider before it unless it is the first.
  void add(QWidget* w);
  QVBoxLayout* column() const { return column_; }
  void apply_palette(const Palette& p) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  Palette palette_ = Palette::dark();
};

// 1 px line with 16 px margins.
class Divider : public QWidget, public Themed {
 public:
  explicit Divider(QWidget* parent = nullptr);
  void apply_palette(const Palette& p) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// The first element of a page.
class PageHeader : public QWidget {
 public:
  PageHeader(Icon icon, QWidget* parent = nullptr);
  void set_texts(const QString& title, const QString& hint);
  TextLabel* title;
  TextLabel* hint;
};

// A plain button: a filled rounded box with a centred label.
class Button : public Pressable, public Themed {
 public:
  enum class Style { Reset, KeepOwner, UseHere };
  Button(const QString& id, Style style, QWidget* parent = nullptr);
  void set_label(const QString& label);
  const QString& label() const { return label_; }
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Style style_;
  QString label_;
  Palette palette_ = Palette::dark();
};

// The chip of a shortcut row showing its chord (or "Press shortcut…").
class KeyChip : public Pressable, public Themed {
 public:
  explicit KeyChip(QWidget* parent = nullptr);
  void set_state(const QString& chord, const QString& text, bool capturing);
  const QString& text() const { return text_; }
  bool capturing() const { return capturing_; }
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  bool capturing_ = false;
  Palette palette_ = Palette::dark();
};

// The reveal button of a secret: the eye, or the eye struck through.
class EyeButton : public Pressable, public Themed {
 public:
  EyeButton(const QString& id, QWidget* parent = nullptr);
  void set_revealed(bool revealed);
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override { return {28, 28}; }

 private:
  widgets::IconWidget* icon_;
};

// The box of a text field: 220 x 32, the input line inside, the placeholder
// while empty and not edited. Presses go to the input line, which reports
// them to the host; `clicked(count)` follows every press. The keyboard
// reaches it in the window's Tab order: `entered` asks the view to edit it
// (Tab came to it, or Return or Space while the box itself holds the focus,
// as it does once an edit the keyboard began ends), and the box shows the
// ring of the other controls while it holds the focus.
class FieldBox : public QWidget, public Themed {
  Q_OBJECT
 public:
  FieldBox(const QString& id, InputHost* host, QWidget* parent = nullptr);
  // What the box shows now.
  void set_state(const QString& display, const QString& placeholder, bool edited, size_t anchor, size_t head,
                 bool secret);
  InputLine* line() const { return line_; }
  bool edited() const { return edited_; }
  const QString& placeholder() const { return placeholder_; }
  bool showing_placeholder() const;
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override { return {220, 32}; }

 signals:
  void clicked(int count);
  void entered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InputLine* line_;
  QString display_;
  QString placeholder_;
  bool edited_ = false;
  Palette palette_ = Palette::dark();
};

}  // namespace orvel_ui::windows::settings_window
