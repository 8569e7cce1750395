#include "ui/windows/settings/settings_widgets.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "ui/text/input_line.hpp"
#include "ui/widgets/focus_ring.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::settings_window {

QColor window_bg(const Palette& p) { return theme::to_qcolor(p.slot(0)); }
QColor card_bg(const Palette& p) { return theme::to_qcolor(p.slot(1)); }
QColor track_bg(const Palette& p) { return theme::to_qcolor(p.slot(3)); }
QColor chip_selected_bg(const Palette& p) { return theme::to_qcolor(p.slot(4)); }
QColor border(const Palette& p) { return theme::to_qcolor(p.slot(5)); }
QColor border_strong(const Palette& p) { return theme::to_qcolor(p.slot(6)); }
QColor text_primary(const Palette& p) { return theme::to_qcolor(p.slot(8)); }
QColor text_secondary(const Palette& p) { return theme::to_qcolor(p.slot(9)); }
QColor text_tertiary(const Palette& p) { return theme::to_qcolor(p.slot(10)); }
QColor contrast_ring(const Palette& p) { return theme::to_qcolor(p.slot(12)); }
QColor accent(const Palette& p) { return theme::to_qcolor(p.slot(13)); }
QColor accent_soft(const Palette& p) { return theme::to_qcolor(p.slot(16)); }
QColor danger(const Palette& p) { return theme::to_qcolor(p.slot(17)); }
QColor success(const Palette& p) { return theme::to_qcolor(p.slot(18)); }
QColor warning(const Palette& p) { return theme::to_qcolor(p.slot(19)); }

void apply_palette_tree(QWidget* root, const Palette& p) {
  if (root == nullptr) return;
  const auto apply = [&](QWidget* w) {
    if (auto* t = dynamic_cast<Themed*>(w)) t->apply_palette(p);
    if (auto* pressable = qobject_cast<Pressable*>(w)) pressable->set_focus_ring(text_primary(p));
  };
  apply(root);
  for (QWidget* w : root->findChildren<QWidget*>()) apply(w);
}

namespace {

QFont pixel_font(const QFont& base, int px, int weight) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void fill_rounded(QPainter& p, const QRectF& r, qreal radius, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

}  // namespace

// ---- text ------------------------------------------------------------------------

TextLabel::TextLabel(const QString& text, int pixel_size, int weight, Role role, QWidget* parent)
    : QLabel(text, parent), role_(role) {
  setFont(pixel_font(font(), pixel_size, weight));
  setTextFormat(Qt::PlainText);
}

void TextLabel::apply_palette(const Palette& p) {
  palette_ = p;
  QColor c;
  switch (role_) {
    case Role::Primary:
      c = text_primary(p);
      break;
    case Role::Secondary:
      c = text_secondary(p);
      break;
    case Role::Tertiary:
      c = text_tertiary(p);
      break;
    case Role::Warning:
      c = warning(p);
      break;
    case Role::Danger:
      c = danger(p);
      break;
    case Role::Success:
      c = success(p);
      break;
  }
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, c);
  setPalette(pal);
}

void TextLabel::set_role(Role role) {
  if (role == role_) return;
  role_ = role;
  apply_palette(palette_);
}

// ---- pressable -------------------------------------------------------------------

Pressable::Pressable(QWidget* parent) : QWidget(parent), ring_(text_primary(Palette::dark())) {
  setAttribute(Qt::WA_Hover, true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void Pressable::set_focus_ring(const QColor& colour) {
  if (ring_ == colour) return;
  ring_ = colour;
  if (hasFocus()) update();
}

bool Pressable::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Drawn over whatever the control painted, in the same paint: each kind
  // of control keeps its own paintEvent and every one shows the ring.
  if (event->type() == QEvent::Paint && hasFocus()) {
    QPainter p(this);
    widgets::paint_focus_ring(p, rect(), ring_);
  }
  return handled;
}

void Pressable::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    event->accept();
    if (!event->isAutoRepeat()) emit clicked();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Pressable::focusInEvent(QFocusEvent* event) {
  widgets::bring_into_sight(this, 24);
  update();
  QWidget::focusInEvent(event);
}

void Pressable::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void Pressable::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void Pressable::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void Pressable::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  event->accept();
}

void Pressable::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool inside = rect().contains(event->position().toPoint());
  const bool was = pressed_;
  pressed_ = false;
  event->accept();
  if (was && inside) emit clicked();
}

// ---- choice chips ----------------------------------------------------------------

ChoiceChip::ChoiceChip(const QString& id, const QString& label, QWidget* parent) : Pressable(parent) {
  setObjectName(id);
  setFixedHeight(28);
  setFont(pixel_font(font(), 12, 400));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set_label(label);
}

void ChoiceChip::set_label(const QString& label) {
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

void ChoiceChip::set_selected(bool on) {
  if (selected_ == on) return;
  selected_ = on;
  update();
}

void ChoiceChip::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

QSize ChoiceChip::sizeHint() const {
  // 0.75 rem on each side.
  return {static_cast<int>(std::ceil(fontMetrics().horizontalAdvance(label_) + 24)), 28};
}

void ChoiceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) fill_rounded(p, rect(), 6, chip_selected_bg(palette_));
  p.setPen(selected_ ? text_primary(palette_) : text_secondary(palette_));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(label_, Qt::ElideRight, width()));
}

ChoiceBar::ChoiceBar(const QString& row_id, const std::vector<QString>& labels, int slot,
                     std::function<void(int)> on_pick, QWidget* parent)
    : QWidget(parent), row_id_(row_id), on_pick_(std::move(on_pick)), layout_(new QHBoxLayout(this)) {
  setObjectName(row_id + "-bar");
  layout_->setContentsMargins(2, 2, 2, 2);
  layout_->setSpacing(0);
  set_labels(labels);
  set_slot(slot);
}

void ChoiceBar::set_labels(const std::vector<QString>& labels) {
  if (chips_.size() == labels.size()) {
    for (size_t i = 0; i < labels.size(); ++i) chips_[i]->set_label(labels[i]);
    set_slot(slot_);
    return;
  }
  for (ChoiceChip* c : chips_) c->deleteLater();
  for (ChoiceChip* c : chips_) c->setParent(nullptr);
  chips_.clear();
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* chip = new ChoiceChip(row_id_ + QString::number(i), labels[i], this);
    chip->apply_palette(palette_);
    const int index = static_cast<int>(i);
    connect(chip, &Pressable::clicked, this, [this, index] {
      if (on_pick_) on_pick_(index);
    });
    layout_->addWidget(chip, 1);
    chips_.push_back(chip);
  }
  set_slot(slot_);
}

void ChoiceBar::set_slot(int slot) {
  slot_ = slot;
  if (slot > 0) {
    // The chips share the bar equally: a label longer than its share (a
    // language's longer words) widens the bar rather than lose its end.
    int widest = 0;
    for (const ChoiceChip* c : chips_) widest = std::max(widest, c->sizeHint().width());
    const int needed = widest * static_cast<int>(chips_.size()) + 4;
    setFixedWidth(std::max(slot, needed));
  } else {
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void ChoiceBar::set_selected(const std::function<bool(int)>& selected) {
  for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->set_selected(selected(static_cast<int>(i)));
}

ChoiceChip* ChoiceBar::chip(int i) const {
  return i >= 0 && static_cast<size_t>(i) < chips_.size() ? chips_[static_cast<size_t>(i)] : nullptr;
}

void ChoiceBar::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

void ChoiceBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fill_rounded(p, rect(), 8, track_bg(palette_));
}

// ---- switch ------------------------------------------------------------------------

Toggle::Toggle(const QString& id, QWidget* parent) : Pressable(parent) {
  setObjectName(id);
  setFixedSize(42, 26);
}

void Toggle::set_on(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

void Toggle::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

void Toggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered()) p.setOpacity(0.92);
  fill_rounded(p, rect(), 13, on_ ? accent(palette_) : track_bg(palette_));
  // 2 px transparent border, 3 px padding: the knob sits 5 px from either end.
  const qreal x = on_ ? width() - 5.0 - 20.0 : 5.0;
  fill_rounded(p, QRectF(x, 3.0, 20.0, 20.0), 10, Qt::white);
}

// ---- tiles, labels, rows -------------------------------------------------------------

IconTile::IconTile(Icon icon, QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  icon_ = widgets::icon(icon, accent(palette_), 16, this);
  l->addWidget(icon_, 0, Qt::AlignCenter);
}

void IconTile::apply_palette(const Palette& p) {
  palette_ = p;
  icon_->set_colour(accent(p));
  update();
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fill_rounded(p, rect(), 8, accent_soft(palette_));
}

HeaderIcon::HeaderIcon(Icon icon, QWidget* parent) : QWidget(parent) {
  setFixedSize(22, 22);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  icon_ = widgets::icon(icon, text_primary(Palette::dark()), 22, this);
  l->addWidget(icon_);
}

void HeaderIcon::apply_palette(const Palette& p) { icon_->set_colour(text_primary(p)); }

RowLabel::RowLabel(QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  title = new TextLabel({}, 14, 500, TextLabel::Role::Primary, this);
  hint = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, this);
  title->setWordWrap(true);
  hint->setWordWrap(true);
  l->addWidget(title);
  l->addWidget(hint);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

Row::Row(Icon icon, QWidget* control, QWidget* parent) : QWidget(parent) {
  setMinimumHeight(64);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(16, 12, 16, 12);
  l->setSpacing(12);
  l->addWidget(new IconTile(icon, this), 0, Qt::AlignVCenter);
  label_ = new RowLabel(this);
  l->addWidget(label_, 1, Qt::AlignVCenter);
  if (control) l->addWidget(control, 0, Qt::AlignVCenter);
}

void Row::set_texts(const QString& title, const QString& hint) {
  label_->title->setText(title);
  label_->hint->setText(hint);
  label_->hint->setVisible(!hint.isEmpty());
}

Card::Card(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(1, 1, 1, 1);
  column_->setSpacing(0);
}

void Card::add(QWidget* w) {
  if (column_->count() > 0) column_->addWidget(new Divider(this));
  column_->addWidget(w);
}

void Card::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(border(palette_), 1));
  p.setBrush(card_bg(palette_));
  p.drawRoundedRect(r, 14, 14);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setObjectName("settings-divider");
  setFixedHeight(1);
}

void Divider::apply_palette(const Palette& p) {
  colour_ = border(p);
  update();
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(16, 0, std::max(0, width() - 32), 1), colour_);
}

PageHeader::PageHeader(Icon icon, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(new HeaderIcon(icon, this), 0, Qt::AlignVCenter);
  title = new TextLabel({}, 22, 600, TextLabel::Role::Primary, this);
  top->addWidget(title, 1, Qt::AlignVCenter);
  col->addLayout(top);
  hint = new TextLabel({}, 13, 400, TextLabel::Role::Secondary, this);
  hint->setWordWrap(true);
  col->addWidget(hint);
}

void PageHeader::set_texts(const QString& t, const QString& h) {
  title->setText(t);
  hint->setText(h);
}

// ---- buttons ----------------------------------------------------------------------------

Button::Button(const QString& id, Style style, QWidget* parent) : Pressable(parent), style_(style) {
  setObjectName(id);
  setFixedHeight(36);
  setFont(pixel_font(font(), 13, style == Style::UseHere ? 600 : 400));
  if (style != Style::Reset) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Button::set_label(const QString& label) {
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

void Button::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

QSize Button::sizeHint() const { return {fontMetrics().horizontalAdvance(label_) + 28, 36}; }

void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill, text;
  switch (style_) {
    case Style::Reset:
      fill = hovered() ? accent_soft(palette_) : track_bg(palette_);
      text = danger(palette_);
      break;
    case Style::KeepOwner:
      fill = hovered() ? chip_selected_bg(palette_) : track_bg(palette_);
      text = text_primary(palette_);
      break;
    case Style::UseHere:
      if (hovered()) p.setOpacity(0.92);
      fill = accent(palette_);
      text = contrast_ring(palette_);
      break;
  }
  fill_rounded(p, rect(), 8, fill);
  p.setPen(text);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, label_);
}

KeyChip::KeyChip(QWidget* parent) : Pressable(parent) {
  setFixedHeight(28);
  setFont(pixel_font(font(), 12, 400));
}

void KeyChip::set_state(const QString& chord, const QString& text, bool capturing) {
  setObjectName("key-" + chord);
  text_ = text;
  capturing_ = capturing;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void KeyChip::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

QSize KeyChip::sizeHint() const { return {fontMetrics().horizontalAdvance(text_) + 20, 28}; }

void KeyChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = capturing_  ? accent_soft(palette_)
                      : hovered() ? chip_selected_bg(palette_)
                                  : track_bg(palette_);
  fill_rounded(p, rect(), 6, fill);
  p.setPen(capturing_ ? accent(palette_) : text_secondary(palette_));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text_);
}

EyeButton::EyeButton(const QString& id, QWidget* parent) : Pressable(parent) {
  setObjectName(id);
  setFixedSize(28, 28);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  icon_ = widgets::icon(Icon::Eye, text_tertiary(Palette::dark()), 14, this);
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(icon_, 0, Qt::AlignCenter);
}

void EyeButton::set_revealed(bool revealed) { icon_->set_icon(revealed ? Icon::EyeSlash : Icon::Eye); }

void EyeButton::apply_palette(const Palette& p) { icon_->set_colour(text_tertiary(p)); }

// ---- field box -------------------------------------------------------------------------

FieldBox::FieldBox(const QString& id, InputHost* host, QWidget* parent) : QWidget(parent) {
  setObjectName(id);
  setFixedSize(220, 32);
  setCursor(Qt::IBeamCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(10, 0, 10, 0);
  line_ = new InputLine(host, this);
  line_->setObjectName(id + "-line");
  QFont f = line_->font();
  f.setPixelSize(13);
  line_->setFont(f);
  line_->installEventFilter(this);
  l->addWidget(line_, 1, Qt::AlignVCenter);
  connect(line_, &InputLine::pressed, this, [this] { emit clicked(line_->property("press-count").toInt()); });
}

bool FieldBox::showing_placeholder() const { return display_.isEmpty() && !edited_; }

void FieldBox::set_state(const QString& display, const QString& placeholder, bool edited, size_t anchor,
                         size_t head, bool secret) {
  display_ = display;
  placeholder_ = placeholder;
  edited_ = edited;
  const bool ph = showing_placeholder();
  InputColors colors{accent(palette_), theme::to_qcolor(palette_.slot(15))};
  line_->set_state(ph ? QString() : display, edited, anchor, head, colors);
  line_->setAttribute(Qt::WA_InputMethodEnabled, edited);
  line_->setVisible(!ph);
  // A secret's clear text stays out of the input method's reach (its
  // predictions and its view of the surrounding text), even while revealed.
  // setInputMethodHints tells a focused field's input method at once.
  const Qt::InputMethodHints hints =
      secret ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText : Qt::ImhNone;
  if (line_->inputMethodHints() != hints) line_->setInputMethodHints(hints);
  update();
}

void FieldBox::apply_palette(const Palette& p) {
  palette_ = p;
  QPalette pal = line_->palette();
  pal.setColor(QPalette::WindowText, text_primary(p));
  pal.setColor(QPalette::Text, text_primary(p));
  line_->setPalette(pal);
  update();
}

void FieldBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edited_ ? accent(palette_) : border(palette_), 1));
  p.setBrush(track_bg(palette_));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  if (showing_placeholder()) {
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(text_tertiary(palette_));
    p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, placeholder_);
  }
  if (hasFocus()) widgets::paint_focus_ring(p, rect(), text_primary(palette_));
}

void FieldBox::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    event->accept();
    if (!event->isAutoRepeat()) emit entered();
    return;
  }
  QWidget::keyPressEvent(event);
}

void FieldBox::focusInEvent(QFocusEvent* event) {
  widgets::bring_into_sight(this, 24);
  update();
  QWidget::focusInEvent(event);
}

void FieldBox::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void FieldBox::mousePressEvent(QMouseEvent* event) {
  // A press beside the text (or on the placeholder) is a press at its end.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  event->accept();
  line_->setProperty("press-count", 1);
  emit clicked(1);
}

bool FieldBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == line_) {
    if (event->type() == QEvent::MouseButtonPress) line_->setProperty("press-count", 1);
    if (event->type() == QEvent::MouseButtonDblClick) line_->setProperty("press-count", 2);
    if (event->type() == QEvent::FocusIn) widgets::bring_into_sight(this, 24);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvel_ui::windows::settings_window
