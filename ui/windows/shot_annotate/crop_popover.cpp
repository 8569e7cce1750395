#include "ui/windows/shot_annotate/crop_popover.hpp"

#include <QtGui/QClipboard>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/annotate/crop.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::CropDimension;
using orvel_app::annotate::CropUnit;
namespace crop = orvel_app::annotate;

QFont pixel_font(const QFont& base, int px, bool bold = false) {
  QFont f = base;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// The popover's panel inside its widget: room around it for the shadow.
constexpr int kShadowLeft = 12;
constexpr int kShadowTop = 8;
constexpr int kShadowRight = 12;
constexpr int kShadowBottom = 20;
constexpr int kPad = 14;
constexpr int kFieldW = 88;
constexpr int kFieldH = 28;
constexpr int kCaptionH = 12;

}  // namespace

// ---- PillButton ----------------------------------------------------------------------

PillButton::PillButton(QWidget* parent, const QString& id, std::function<void()> press)
    : QWidget(parent), press_(std::move(press)) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void PillButton::set_label(const QString& label) {
  label_ = label;
  setAccessibleName(label);
  update();
}

void PillButton::set_icon(std::optional<widgets::Icon> icon, int px) {
  icon_ = icon;
  icon_px_ = px;
  update();
}

void PillButton::set_look(const Look& look, int height) {
  look_ = look;
  const QFontMetricsF fm(pixel_font(font(), look.pixel_size, look.bold));
  qreal w = 2.0 * look.padding;
  if (icon_) w += icon_px_;
  if (!label_.isEmpty()) w += fm.horizontalAdvance(label_) + (icon_ ? 6 : 0);
  setFixedSize(static_cast<int>(std::ceil(w)), height);
  update();
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(look_.border.alpha() ? QPen(look_.border, 1) : Qt::NoPen);
  p.setBrush(hovered_ && look_.hover_fill.isValid() ? look_.hover_fill : look_.fill);
  p.drawRoundedRect(box, look_.radius, look_.radius);
  const QFont f = pixel_font(font(), look_.pixel_size, look_.bold);
  const QFontMetricsF fm(f);
  qreal content = label_.isEmpty() ? 0 : fm.horizontalAdvance(label_);
  if (icon_) content += icon_px_ + (label_.isEmpty() ? 0 : 6);
  qreal x = (width() - content) / 2.0;
  if (icon_) {
    widgets::paint_icon(p, QRectF(x, (height() - icon_px_) / 2.0, icon_px_, icon_px_), *icon_, look_.ink);
    x += icon_px_ + 6;
  }
  if (!label_.isEmpty()) {
    p.setFont(f);
    p.setPen(look_.ink);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
}

void PillButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void PillButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool was = std::exchange(pressed_, false);
  if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && press_) {
    press_();
  }
}

void PillButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PillButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// ---- CropField -----------------------------------------------------------------------------

CropField::CropField(QWidget* parent, orvel_app::annotate::EditorModel& model, CropDimension d)
    : QLineEdit(parent), model_(model), dim_(d) {
  setObjectName(d == CropDimension::Width ? "shot-crop-dim-w" : "shot-crop-dim-h");
  setAlignment(Qt::AlignCenter);
  setFixedSize(kFieldW, kFieldH);
  setFocusPolicy(Qt::ClickFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  // Edits the line edit makes on its own (deleting, cutting) reach the model.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (!syncing_ && edited()) model_.crop_size_text = t.toStdString();
  });
}

bool CropField::edited() const { return model_.crop_size_text && model_.crop_size_field == dim_; }

void CropField::begin(bool keep_caret) {
  if (edited()) return;
  if (on_begin) on_begin();
  crop::begin_crop_field(model_, dim_);
  syncing_ = true;
  setText(QString::fromStdString(*model_.crop_size_text));
  syncing_ = false;
  if (!keep_caret) setCursorPosition(static_cast<int>(text().size()));
}

void CropField::insert_filtered(const QString& inserted) {
  if (!edited()) return;
  const std::string now = text().toStdString();
  size_t from = static_cast<size_t>(cursorPosition());
  size_t to = from;
  if (hasSelectedText()) {
    from = static_cast<size_t>(selectionStart());
    to = from + static_cast<size_t>(selectedText().size());
  }
  const crop::CropTextEdit e = crop::replace_crop_text(now, from, to, inserted.toStdString());
  model_.crop_size_text = e.text;
  syncing_ = true;
  setText(QString::fromStdString(e.text));
  setCursorPosition(static_cast<int>(e.caret));
  syncing_ = false;
}

void CropField::keyPressEvent(QKeyEvent* event) {
  if (is_window_chord(*event)) {
    event->ignore();
    return;
  }
  if (!edited()) begin(false);
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    crop::commit_crop_dimension(model_);
    if (on_done) on_done();
    event->accept();
    return;
  }
  if (key == Qt::Key_Escape) {
    crop::drop_crop_size_text(model_);
    if (on_done) on_done();
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    const QString clip = QGuiApplication::clipboard()->text();
    insert_filtered(clip.section(QLatin1Char('\n'), 0, 0));
    event->accept();
    return;
  }
  const QString t = event->text();
  const bool typed = !t.isEmpty() && t.at(0).isPrint() &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
  if (typed) {
    insert_filtered(t);
    event->accept();
    return;
  }
  // Caret moves, deleting, select all, copy and cut.
  QLineEdit::keyPressEvent(event);
  event->accept();
}

void CropField::inputMethodEvent(QInputMethodEvent* event) {
  // Composition is inserted as plain text when it is committed.
  if (!event->commitString().isEmpty()) insert_filtered(event->commitString());
  event->accept();
}

void CropField::mousePressEvent(QMouseEvent* event) {
  // A click that starts the edit still places the caret where it lands.
  begin(true);
  QLineEdit::mousePressEvent(event);
}

void CropField::mouseDoubleClickEvent(QMouseEvent* event) {
  begin(true);
  selectAll();
  event->accept();
}

void CropField::focusInEvent(QFocusEvent* event) { QLineEdit::focusInEvent(event); }

void CropField::sync(const EditorPalette& palette) {
  const QString want =
      QString::fromStdString(edited() ? *model_.crop_size_text : crop::crop_field_shown_text(model_, dim_));
  if (text() != want) {
    syncing_ = true;
    setText(want);
    syncing_ = false;
  }
  setAccessibleName(i18n::t(dim_ == CropDimension::Width ? "shot-crop-width" : "shot-crop-height"));
  setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                     " font-size: 12px; padding: 0 4px; selection-background-color: %4; }")
          .arg(palette.hover.name(QColor::HexArgb), palette.text.name(QColor::HexArgb),
               (edited() ? palette.accent : palette.border).name(QColor::HexArgb),
               palette.accent.name(QColor::HexArgb)));
}

// ---- CropSizeControl --------------------------------------------------------------------------

CropSizeControl::CropSizeControl(QWidget* parent, orvel_app::annotate::EditorModel& model)
    : QWidget(parent), model_(model) {
  setObjectName("shot-crop-size-control");
  chip_ = new PillButton(this, "shot-crop-size", [&m = model_] { crop::toggle_crop_popover(m); });
}

QString CropSizeControl::readout() const {
  const auto [w, h] = crop::crop_readout_numbers(model_);
  const QString unit =
      i18n::t(model_.crop_unit == CropUnit::Pixels ? "shot-crop-unit-px" : "shot-crop-unit-percent");
  return QStringLiteral("%1 \u00D7 %2 %3").arg(w).arg(h).arg(unit);
}

QString CropSizeControl::shown_readout() const { return chip_->label(); }

void CropSizeControl::sync(const EditorPalette& palette) {
  palette_ = palette;
  const QString caption = i18n::t("shot-crop-size");
  caption_w_ = static_cast<int>(std::ceil(QFontMetricsF(pixel_font(font(), 11)).horizontalAdvance(caption)));
  QFont mono("SF Mono");
  mono.setPixelSize(11);
  chip_->setFont(mono);
  chip_->set_label(readout());
  PillButton::Look look;
  look.fill = palette.hover;
  look.ink = palette.text;
  look.border = crop::crop_popover_open(model_) ? palette.accent : palette.border;
  look.pixel_size = 11;
  look.padding = 10;
  chip_->set_look(look, 28);
  chip_->move(caption_w_ + 8, 0);
  setFixedSize(caption_w_ + 8 + chip_->width(), 28);
  setAccessibleName(caption);
  update();
}

void CropSizeControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(pixel_font(font(), 11));
  p.setPen(palette_.text2);
  p.drawText(QRectF(0, 0, caption_w_, height()), Qt::AlignVCenter | Qt::AlignLeft, i18n::t("shot-crop-size"));
}

// ---- CropPopover -------------------------------------------------------------------------------

CropPopover::CropPopover(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model)
    : QWidget(view), view_(view), model_(model) {
  setObjectName("shot-crop-pop");
  auto done = [view] { view->setFocus(Qt::OtherFocusReason); };
  auto begin = [view] { end_pending_edits(*view); };
  width_ = new CropField(this, model, CropDimension::Width);
  height_ = new CropField(this, model, CropDimension::Height);
  for (CropField* f : {width_, height_}) {
    f->on_done = done;
    f->on_begin = begin;
  }
  lock_ = new PillButton(this, "shot-crop-lock", [&m = model_] { crop::toggle_crop_lock(m); });
  px_ = new PillButton(this, "shot-crop-unit-px",
                       [&m = model_] { crop::choose_crop_unit(m, CropUnit::Pixels); });
  pct_ = new PillButton(this, "shot-crop-unit-pct",
                        [&m = model_] { crop::choose_crop_unit(m, CropUnit::Percent); });
  cancel_ = new PillButton(this, "shot-crop-pop-cancel", [&m = model_, done] {
    crop::cancel_crop_popover(m);
    done();
  });
  apply_ = new PillButton(this, "shot-crop-pop-apply", [&m = model_, done] {
    crop::apply_crop_popover(m);
    done();
  });
  hide();
}

void CropPopover::sync(const EditorPalette& palette, QPoint control) {
  palette_ = palette;
  const bool open = crop::crop_control_shown(model_) && crop::crop_popover_open(model_);
  if (!open) {
    if (width_->hasFocus() || height_->hasFocus()) view_->setFocus(Qt::OtherFocusReason);
    hide();
    return;
  }
  width_->sync(palette);
  height_->sync(palette);
  const int x0 = kShadowLeft + kPad;
  int y = kShadowTop + kPad + kCaptionH + 4;
  width_->move(x0, y);
  height_->move(x0 + kFieldW + 8, y);
  lock_->set_icon(model_.crop_lock_aspect ? widgets::Icon::Lock : widgets::Icon::LockOpen, 12);
  lock_->setToolTip(i18n::t("shot-crop-lock-aspect"));
  lock_->setAccessibleName(i18n::t("shot-crop-lock-aspect"));
  PillButton::Look lk;
  lk.fill = model_.crop_lock_aspect ? palette.fill : palette.hover;
  lk.ink = model_.crop_lock_aspect ? palette.accent : palette.text3;
  lk.padding = 8;
  lock_->set_look(lk, 28);
  lock_->setFixedSize(28, 28);
  lock_->move(x0 + 2 * (kFieldW + 8), y);
  y += kFieldH + 10;

  int x = x0;
  for (PillButton* chip : {px_, pct_}) {
    const bool current = (chip == px_) == (model_.crop_unit == CropUnit::Pixels);
    chip->set_label(i18n::t(chip == px_ ? "shot-crop-unit-px" : "shot-crop-unit-percent"));
    PillButton::Look look;
    look.fill = current ? palette.accent_soft : palette.hover;
    look.hover_fill = current ? palette.accent_soft : palette.fill;
    look.ink = current ? palette.accent : palette.text2;
    look.pixel_size = 11;
    look.padding = 10;
    chip->set_look(look, 26);
    chip->move(x, y);
    x += chip->width() + 6;
  }
  y += 26 + 10;

  cancel_->set_label(i18n::t("common-cancel"));
  PillButton::Look cl;
  cl.fill = palette.hover;
  cl.hover_fill = palette.fill;
  cl.ink = palette.text2;
  cancel_->set_look(cl, 28);
  apply_->set_label(i18n::t("shot-crop-apply"));
  PillButton::Look al;
  al.fill = palette.accent;
  al.hover_fill = palette.accent_hover;
  al.ink = palette.on_accent;
  apply_->set_look(al, 28);
  const int right = kShadowLeft + kWidth - kPad;
  apply_->move(right - apply_->width(), y);
  cancel_->move(apply_->x() - 8 - cancel_->width(), y);
  y += 28 + kPad;

  setFixedSize(kShadowLeft + kWidth + kShadowRight, y + kShadowBottom - kShadowTop + kShadowTop);
  // Against the control, kept inside the window.
  QPoint at = control + QPoint(48 - kShadowLeft, 36 - kShadowTop);
  at.setX(std::clamp(at.x(), 0, std::max(0, view_->width() - width())));
  move(at);
  show();
  raise();
  update();
}

void CropPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel(kShadowLeft + 0.5, kShadowTop + 0.5, kWidth - 1,
                     height() - kShadowTop - kShadowBottom - 1);
  // A soft shadow, 6 px down, faded out over the blur's reach.
  for (int i = 8; i >= 1; --i) {
    QColor c(0, 0, 0, static_cast<int>(0.28 * 255 / 8.0 * (9 - i) / 4.5));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(panel.translated(0, 6).adjusted(-i, -i, i, i), 12 + i, 12 + i);
  }
  p.setPen(QPen(palette_.border, 1));
  p.setBrush(palette_.surface);
  p.drawRoundedRect(panel, 12, 12);
  p.setFont(pixel_font(font(), 10));
  p.setPen(palette_.text3);
  const int cy = kShadowTop + kPad;
  p.drawText(QRectF(width_->x(), cy, kFieldW, kCaptionH), Qt::AlignLeft | Qt::AlignVCenter,
             i18n::t("shot-crop-width"));
  p.drawText(QRectF(height_->x(), cy, kFieldW, kCaptionH), Qt::AlignLeft | Qt::AlignVCenter,
             i18n::t("shot-crop-height"));
}

void CropPopover::mousePressEvent(QMouseEvent* event) {
  // A press inside the popover is not a press on the canvas beneath.
  event->accept();
}

// ---- CropActionBar ------------------------------------------------------------------------------

CropActionBar::CropActionBar(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model)
    : QWidget(view), model_(model) {
  setObjectName("shot-crop-actions");
  revert_ = new PillButton(this, "shot-crop-revert", [&m = model_] { crop::revert_crop(m); });
  cancel_ = new PillButton(this, "shot-crop-cancel", [&m = model_] {
    m.crop_size_text.reset();
    orvel_app::annotate::cancel_crop(m);
  });
  confirm_ = new PillButton(this, "shot-crop-confirm", [&m = model_] { crop::apply_crop(m); });
  hide();
}

void CropActionBar::sync(const EditorPalette& palette) {
  palette_ = palette;
  const auto canvas = model_.canvas_bounds.canvas_bounds();
  std::optional<orvel_app::annotate::ViewRect> r;
  if (model_.tool == orvel_app::annotate::AnnotateTool::Crop && model_.crop_active && canvas) {
    r = orvel_app::annotate::crop_view_rect(model_.canvas_view(), model_.crop_rect, std::nullopt);
  }
  if (!r) {
    hide();
    return;
  }
  PillButton::Look plain;
  plain.fill = Qt::transparent;
  plain.hover_fill = palette.hover;
  plain.ink = palette.text;
  plain.radius = 7;
  plain.padding = 10;
  revert_->set_label(i18n::t("shot-crop-revert"));
  revert_->set_look(plain, 26);
  cancel_->set_label(i18n::t("shot-crop-cancel"));
  cancel_->set_look(plain, 26);
  PillButton::Look accent = plain;
  accent.fill = palette.accent;
  accent.hover_fill = palette.accent_hover;
  accent.ink = palette.on_accent;
  confirm_->set_label(i18n::t("shot-crop-confirm"));
  confirm_->set_look(accent, 26);
  int x = 6;
  for (PillButton* b : {revert_, cancel_, confirm_}) {
    b->move(x, 5);
    x += b->width() + 4;
  }
  setFixedSize(x - 4 + 6, 36);
  // Under the crop rectangle when the canvas has room, else above it. The
  // rectangle is in the canvas's own pixels, the bar a child of the window.
  const float cx = r->x + r->w / 2.0f;
  const float bottom = r->y + r->h;
  const float left = std::max(cx - 168.0f, 8.0f);
  const float top = bottom + 10 + 36 + 8 <= canvas->h ? bottom + 10 : std::max(r->y - 46, 8.0f);
  move(static_cast<int>(std::lround(canvas->x + left)), static_cast<int>(std::lround(canvas->y + top)));
  show();
  raise();
  update();
}

void CropActionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette_.border, 1));
  p.setBrush(palette_.surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void CropActionBar::mousePressEvent(QMouseEvent* event) { event->accept(); }

}  // namespace orvel_ui::windows::shot_annotate
