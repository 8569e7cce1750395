// Small shared building blocks of the bars, pickers, menus, settings and
// prompts: the chevron of dropdown chips, the icon-over-label chip stack,
// shortcut texts for chips and tooltips, a fade-in for panels and popovers,
// the arrow-key caret step of single-line fields and the choice between a
// field's text and its placeholder.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <string>
#include <string_view>

#include "icons/kind.hpp"
#include "ui/text/input_line.hpp"
#include "ui/text/textinput.hpp"

class QVariantAnimation;

namespace orvel_ui::widgets {

using orvel_icons::kind::Icon;

// A stored chord ("cmd-shift-4", "double-alt") as users read it here: the
// modifiers as keycaps in the order written ("cmd" is Ctrl, "alt"/"option"
// Alt, "ctrl" Super, "shift" Shift), then the last key (arrows, space,
// escape, return and caps lock as symbols, "fn" as is, anything else in upper
// case), joined by "+"; a double tap ends in "×2". Examples: cmd-shift-4 is
// "Ctrl+Shift+4", double-alt is "Alt×2".
QString shortcut_glyphs(std::string_view chord);

// A 14 px wide slot centring the downward chevron, 10 px, in `colour`.
QWidget* chevron_slot(QColor colour, QWidget* parent = nullptr);

// A column `width` px wide: the icon (icon_size, colour) above the label
// (text_size, colour, one line clipped to the column), centred, 2 px apart.
QWidget* chip_label_stack(Icon icon, const QString& label, QColor colour, qreal width, qreal icon_size,
                          qreal text_size, QWidget* parent = nullptr);

// The fade-in: 220 ms, ease-out quintic; opacity follows the easing and,
// with `slide`, the element starts 8 px above its place and settles.
inline constexpr int kFadeInMs = 220;
double fade_in_ease(double t);        // 1 - (1 - t)^5, t clamped to 0..1
double fade_in_offset(double eased);  // -(1 - e) * 8

// Wraps `element` (which becomes its child) in a one-shot fade-in whose
// objectName is `id`; the animation starts when the wrapper is first shown.
class FadeIn : public QWidget {
 public:
  FadeIn(QWidget* element, const QString& id, bool slide, QWidget* parent = nullptr);
  QWidget* element() const { return element_; }
  double opacity() const { return opacity_; }
  double offset() const { return offset_; }
  bool finished() const;
  // Moves the animation to `t` (0..1) at once.
  void set_progress(double t);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget* element_;
  bool slide_;
  double opacity_ = 0;
  double offset_ = 0;
  QVariantAnimation* animation_;
  bool started_ = false;
};

FadeIn* fade_in(QWidget* element, const QString& id, bool slide = true, QWidget* parent = nullptr);

// The arrow-key step of a single-line field, in characters: without
// `extend` an existing selection collapses to its left (or right) end,
// otherwise the caret moves one character; with `extend` only the head
// moves. Offsets past the end count as the end.
enum class CaretDirection { Left, Right };
void input_move_caret(std::string_view text, InputSel& sel, CaretDirection direction, bool extend);

// A field showing `text`, or `placeholder` while the text is empty and the
// field unfocused; an empty focused field shows the caret and no placeholder.
InputLine* input_line_or_placeholder(InputHost* host, const QString& text, const QString& placeholder,
                                     bool focused, std::size_t anchor, std::size_t head, InputColors colors,
                                     QWidget* parent = nullptr);

}  // namespace orvel_ui::widgets
