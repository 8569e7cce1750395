#include "ui/widgets/chips.hpp"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::widgets {

namespace {

QStringView trimmed(QStringView s) { return s.trimmed(); }

// The keycap text of one chord piece; `modifier` tells which kind it is.
QString piece_text(const QString& piece, bool& modifier) {
  modifier = true;
  if (piece == u"cmd" || piece == u"command" || piece == u"super") return QStringLiteral("Ctrl");
  if (piece == u"alt" || piece == u"option") return QStringLiteral("Alt");
  if (piece == u"ctrl" || piece == u"control") return QStringLiteral("Super");
  if (piece == u"shift") return QStringLiteral("Shift");
  modifier = false;
  if (piece == u"up") return QStringLiteral("\u2191");
  if (piece == u"down") return QStringLiteral("\u2193");
  if (piece == u"left") return QStringLiteral("\u2190");
  if (piece == u"right") return QStringLiteral("\u2192");
  if (piece == u"space") return QStringLiteral("\u2423");
  if (piece == u"esc" || piece == u"escape") return QStringLiteral("\u238B");
  if (piece == u"enter" || piece == u"return") return QStringLiteral("\u23CE");
  if (piece == u"caps" || piece == u"capslock" || piece == u"caps_lock") return QStringLiteral("\u21EA");
  if (piece == u"fn") return QStringLiteral("fn");
  // Letters, digits and F-keys in capitals; named keys as keyboards print
  // them ("Backspace", "Tab").
  if (piece.size() == 1 || (piece.front() == u'f' && piece.size() <= 3 && piece.mid(1).toUInt() > 0))
    return piece.toUpper();
  return piece.front().toUpper() + piece.mid(1);
}

// The one order modifiers are shown in, whatever order a chord was written
// in: a chord reads the same on every row, menu and dialog.
int modifier_rank(const QString& text) {
  if (text == u"Ctrl") return 0;
  if (text == u"Alt") return 1;
  if (text == u"Shift") return 2;
  return 3;  // Super
}

QString convert(QStringView chord) {
  QStringList parts;
  QString key;
  // Split as every reader of chords splits them: "cmd--" is Ctrl and the
  // minus key, not Ctrl alone.
  const std::string utf8 = chord.toString().toStdString();
  for (const std::string_view raw : orvel_base::text::chord_words(utf8)) {
    const QString piece =
        QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed().toLower();
    if (piece.isEmpty()) continue;
    bool modifier = false;
    const QString text = piece_text(piece, modifier);
    if (modifier) {
      parts << text;
    } else {
      key = text;  // only the last key counts
    }
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const QString& a, const QString& b) { return modifier_rank(a) < modifier_rank(b); });
  parts.removeDuplicates();
  if (!key.isEmpty()) parts << key;
  if (parts.isEmpty()) return chord.toString();  // nothing produced: the chord itself
  return parts.join(u'+');
}

}  // namespace

QString shortcut_glyphs(std::string_view chord_utf8) {
  const QString chord =
      QString::fromUtf8(chord_utf8.data(), static_cast<qsizetype>(chord_utf8.size())).trimmed();
  if (chord.isEmpty()) return {};
  if (chord.left(7).compare(u"double-", Qt::CaseInsensitive) == 0) {
    return convert(trimmed(QStringView(chord).mid(7))) + QStringLiteral("\u00D72");
  }
  return convert(chord);
}

QWidget* chevron_slot(QColor colour, QWidget* parent) {
  auto* slot = new QWidget(parent);
  slot->setObjectName("chevron-slot");
  slot->setFixedWidth(14);
  auto* layout = new QHBoxLayout(slot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(icon(Icon::CaretDown, colour, 10), 0, Qt::AlignCenter);
  return slot;
}

QWidget* chip_label_stack(Icon icon_value, const QString& label, QColor colour, qreal width, qreal icon_size,
                          qreal text_size, QWidget* parent) {
  auto* stack = new QWidget(parent);
  stack->setFixedWidth(static_cast<int>(std::ceil(width)));
  auto* layout = new QVBoxLayout(stack);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addStretch(1);
  layout->addWidget(icon(icon_value, colour, icon_size), 0, Qt::AlignHCenter);
  auto* text = new QLabel(label);
  text->setObjectName("chip-label");
  QFont font = text->font();
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(text_size))));
  text->setFont(font);
  QPalette p = text->palette();
  p.setColor(QPalette::WindowText, colour);
  text->setPalette(p);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(false);
  text->setContentsMargins(2, 0, 2, 0);
  // Clipped to the column rather than widening it.
  text->setMinimumWidth(0);
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setAccessibleName(label);
  layout->addWidget(text);  // the full width of the column
  layout->addStretch(1);
  return stack;
}

double fade_in_ease(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 1.0 - std::pow(1.0 - t, 5);
}

double fade_in_offset(double eased) { return -(1.0 - eased) * 8.0; }

FadeIn::FadeIn(QWidget* element, const QString& id, bool slide, QWidget* parent)
    : QWidget(parent), element_(element), slide_(slide), animation_(new QVariantAnimation(this)) {
  setObjectName(id);
  element_->setParent(this);
  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setOpacity(0);
  setGraphicsEffect(effect);
  animation_->setDuration(kFadeInMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setLoopCount(1);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { set_progress(v.toDouble()); });
  set_progress(0);
}

bool FadeIn::finished() const { return started_ && animation_->state() == QAbstractAnimation::Stopped; }

void FadeIn::set_progress(double t) {
  const double e = fade_in_ease(t);
  opacity_ = std::clamp(e, 0.0, 1.0);
  offset_ = slide_ ? fade_in_offset(e) : 0.0;
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) effect->setOpacity(opacity_);
  place();
}

QSize FadeIn::sizeHint() const { return element_->sizeHint(); }
QSize FadeIn::minimumSizeHint() const { return element_->minimumSizeHint(); }

void FadeIn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  animation_->start();
}

void FadeIn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void FadeIn::place() { element_->setGeometry(0, static_cast<int>(std::lround(offset_)), width(), height()); }

FadeIn* fade_in(QWidget* element, const QString& id, bool slide, QWidget* parent) {
  return new FadeIn(element, id, slide, parent);
}

void input_move_caret(std::string_view text, InputSel& sel, CaretDirection direction, bool extend) {
  const std::size_t n = utf8::count(text);
  const std::size_t h = std::min(sel.head, n);
  const std::size_t a = std::min(sel.anchor, n);
  if (direction == CaretDirection::Left) {
    const std::size_t target = h > 0 ? h - 1 : 0;
    if (extend) {
      sel = {a, target};
    } else if (h != a) {
      sel = {std::min(h, a), std::min(h, a)};
    } else {
      sel = {target, target};
    }
  } else {
    const std::size_t target = std::min(h + 1, n);
    if (extend) {
      sel = {a, target};
    } else if (h != a) {
      sel = {std::max(h, a), std::max(h, a)};
    } else {
      sel = {target, target};
    }
  }
}

InputLine* input_line_or_placeholder(InputHost* host, const QString& text, const QString& placeholder,
                                     bool focused, std::size_t anchor, std::size_t head, InputColors colors,
                                     QWidget* parent) {
  if (!text.isEmpty()) return input_line(host, text, focused, anchor, head, colors, parent);
  if (!focused) return input_line(host, placeholder, false, anchor, head, colors, parent);
  return input_line(host, QString(), true, anchor, head, colors, parent);
}

}  // namespace orvel_ui::widgets
