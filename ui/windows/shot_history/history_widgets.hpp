// The painted widgets of the screenshot history window and the colour and
// font helpers they share with it.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/focus_ring.hpp"
#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace orvel_ui::windows {

namespace history_look {
theme::ThemePalette palette_of(const AppState* app);
QColor col(const theme::ThemePalette& p, size_t i);
QFont px_font(const QFont& base, int px, int weight = QFont::Normal);
void set_text_colour(QWidget* w, const QColor& c);
// A shot's file name within `width`: whole when it fits; else shortened in
// its middle, keeping its last part whole (the time that tells one shot of
// a day from another, with the extension) when there is room for it.
QString fitted_name(const QString& name, const QFontMetrics& fm, int width);
}  // namespace history_look

// The rotating arc shown while something loads.
class HistorySpinner : public QWidget {
 public:
  HistorySpinner(QWidget* parent, int side, const float* phase) : QWidget(parent), phase_(phase) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() < 4 || height() < 4) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(history_look::col(history_look::palette_of(state::app_state_if_any()), 9), 2, Qt::SolidLine,
                  Qt::FlatCap, Qt::MiterJoin));
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0 - 1.5;
    QPolygonF arc;
    for (int i = 0; i <= 24; ++i) {
      const double a = 2 * std::numbers::pi * *phase_ + (i / 24.0) * 4.523894;
      arc << c + QPointF(r * std::cos(a), r * std::sin(a));
    }
    p.drawPolyline(arc);
  }

 private:
  const float* phase_;
};

// A clickable chip: text or glyph, colours set by the view on every sync.
class HistoryChip : public ShotControl {
 public:
  struct Look {
    QString text;
    std::optional<Glyph> glyph;
    int glyph_px = 14;
    int text_px = 12;
    int weight = QFont::Normal;
    QColor fg, bg, hover_bg, border, hover_fg;
    double radius = 6;
    QSize fixed;  // empty: from the text, 28 high
    bool left_align = false;
  };
  // A chip that acts is a Tab stop that Space or Return presses; one that
  // only labels another (`keys` false) is not.
  HistoryChip(QWidget* parent, const QString& id, std::function<void()> action, bool keys = true)
      : ShotControl(parent, action), press_(std::move(action)) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(keys ? Qt::TabFocus : Qt::NoFocus);
  }
  void set_look(Look look) {
    look_ = std::move(look);
    setAccessibleName(look_.text);
    if (!look_.fixed.isEmpty()) {
      setFixedSize(look_.fixed);
    } else if (!look_.left_align) {
      const int w = QFontMetrics(history_look::px_font(font(), look_.text_px, look_.weight))
                        .horizontalAdvance(look_.text);
      setFixedSize(w + 20, 28);
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    const QColor fill = hover && look_.hover_bg.isValid() ? look_.hover_bg : look_.bg;
    p.setPen(look_.border.isValid() ? QPen(look_.border, 1) : Qt::NoPen);
    p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
    if (fill.isValid() || look_.border.isValid())
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look_.radius, look_.radius);
    const QColor fg = hover && look_.hover_fg.isValid() ? look_.hover_fg : look_.fg;
    if (look_.glyph) {
      const double s = look_.glyph_px;
      paint_glyph(p, *look_.glyph, QRectF((width() - s) / 2, (height() - s) / 2, s, s), fg);
    }
    if (!look_.text.isEmpty()) {
      p.setFont(history_look::px_font(font(), look_.text_px, look_.weight));
      p.setPen(fg);
      p.drawText(QRectF(rect()).adjusted(look_.left_align ? 0 : 10, 0, look_.left_align ? 0 : -10, 0),
                 Qt::AlignVCenter | (look_.left_align ? Qt::AlignLeft : Qt::AlignHCenter), look_.text);
    }
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int k = e->key();
    if (plain && (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter)) {
      e->accept();
      if (!e->isAutoRepeat() && press_) press_();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    update();
    QWidget::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    update();
    QWidget::focusOutEvent(e);
  }
  bool event(QEvent* e) override {
    const bool handled = ShotControl::event(e);
    if (e->type() == QEvent::Paint && hasFocus()) {
      QPainter p(this);
      widgets::paint_focus_ring(p, rect(),
                                history_look::col(history_look::palette_of(state::app_state_if_any()), 8));
    }
    return handled;
  }

 private:
  Look look_;
  std::function<void()> press_;
};

// One entry of the list, drawn as one widget: a page of rows appears within
// a frame's time, and every control answers its element id for tests.
class HistoryRowWidget : public QWidget {
 public:
  HistoryRowWidget(QWidget* parent, ShotHistoryView* view, const HistoryRow& row)
      : QWidget(parent), view_(view), row_(row) {
    setObjectName(QStringLiteral("shot-row-") + row.key);
    setFixedHeight(80);
    setMouseTracking(true);
    // A Tab stop of its own; a click acts without taking the keyboard.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(row.name);
    if (!row.thumbnail.isNull()) thumb_ = QPixmap::fromImage(row.thumbnail);
  }

  const HistoryRow& row() const { return row_; }
  // The row made again (its folder answered), under the same key.
  void set_row(HistoryRow row) {
    row.key = row_.key;
    row_ = std::move(row);
    setAccessibleName(row_.name);
    thumb_ = row_.thumbnail.isNull() ? QPixmap() : QPixmap::fromImage(row_.thumbnail);
    cache_ = QPixmap();
    update();
  }
  void set_thumbnail(const QImage& thumbnail) {
    row_.thumbnail = thumbnail;
    row_.thumbnail_pending = false;
    thumb_ = thumbnail.isNull() ? QPixmap() : QPixmap::fromImage(thumbnail);
    cache_ = QPixmap();
    update();
  }

  // The controls, left to right; `ids_` holds their element ids.
  enum Control { Check, Thumb, Annotate, Overlay, Pin, Copy, Finder, Delete, ConfirmDelete, kControls };

  void restyle(const theme::ThemePalette& p, bool selected, bool confirming) {
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(history_look::col(p, 0).name(QColor::HexArgb))
                            .arg(selected)
                            .arg(confirming)
                            .arg(QString::fromStdString(i18n::current_locale().to_string()));
    if (key == style_key_) return;
    style_key_ = key;
    palette_ = p;
    selected_ = selected;
    confirming_ = confirming;
    // The confirmation takes the bin's place, under the keyboard too.
    if (current_ == Delete && confirming_) current_ = ConfirmDelete;
    if (current_ == ConfirmDelete && !confirming_) current_ = Delete;
    labels_[Annotate] = i18n::t("shot-annotate");
    labels_[Overlay] = i18n::t("shot-history-open-overlay");
    labels_[Pin] = i18n::t("shot-pin");
    labels_[ConfirmDelete] = i18n::t("shot-history-confirm-delete");
    relayout();
    cache_ = QPixmap();
    update();
  }

  std::optional<QRect> control_rect(QStringView id) const {
    for (int c = 0; c < kControls; ++c)
      if (id == id_of(static_cast<Control>(c)) && visible(static_cast<Control>(c)))
        return rects_[c].toAlignedRect();
    return std::nullopt;
  }
  QString label_of(QStringView id) const {
    for (int c = 0; c < kControls; ++c)
      if (id == id_of(static_cast<Control>(c))) return labels_[c];
    return {};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    relayout();
    cache_ = QPixmap();
  }
  // Scrolling repaints rows many times while a page loads: each row keeps
  // its picture and draws it again only when something in it changed.
  void paintEvent(QPaintEvent*) override {
    const qreal dpr = devicePixelRatioF();
    if (cache_.isNull() || cache_.size() != size() * dpr) {
      cache_ = QPixmap(size() * dpr);
      cache_.setDevicePixelRatio(dpr);
      cache_.fill(Qt::transparent);
      QPainter cp(&cache_);
      paint_row(cp);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, cache_);
    if (hasFocus()) {
      // The row as a whole, or the one of its controls the arrows went to.
      const QRectF around = current_ < 0 ? QRectF(rect()) : rects_[current_].adjusted(-3, -3, 3, 3);
      widgets::paint_focus_ring(p, around, history_look::col(palette_, 8));
    }
  }
  // The keyboard does what the mouse does. Up and Down go from row to row;
  // Left and Right go through the row's controls, the row itself first;
  // Return presses the control, or opens the shot as a press on its
  // picture does; Space ticks the row's box; Delete asks, and once asked
  // deletes, as the bin and then its confirmation do.
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain) return QWidget::keyPressEvent(e);
    switch (e->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
        view_->focus_next_row(this, e->key() == Qt::Key_Down ? 1 : -1);
        break;
      case Qt::Key_Left:
      case Qt::Key_Right:
        step_control(e->key() == Qt::Key_Right ? 1 : -1);
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (!e->isAutoRepeat()) run(current_ < 0 ? Annotate : static_cast<Control>(current_));
        break;
      case Qt::Key_Space:
        if (!e->isAutoRepeat()) run(current_ < 0 ? Check : static_cast<Control>(current_));
        break;
      case Qt::Key_Delete:
        if (!e->isAutoRepeat()) run(confirming_ ? ConfirmDelete : Delete);
        break;
      default:
        return QWidget::keyPressEvent(e);
    }
    e->accept();
  }
  void focusInEvent(QFocusEvent* e) override {
    widgets::bring_into_sight(this, 8);
    update();
    QWidget::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    current_ = -1;
    update();
    QWidget::focusOutEvent(e);
  }
  void paint_row(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const auto& pal = palette_;
    p.setPen(QPen(history_look::col(pal, confirming_ ? 20 : selected_ ? 15 : 5), 1));
    p.setBrush(history_look::col(pal, selected_ ? 16 : 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // Checkbox.
    const QRectF box = rects_[Check].adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(history_look::col(pal, selected_ ? 13 : 6), 1));
    p.setBrush(selected_ ? QBrush(history_look::col(pal, 13)) : Qt::NoBrush);
    p.drawRoundedRect(box, 4, 4);
    if (selected_)
      paint_glyph(p, Glyph::Check, QRectF(box.center() - QPointF(6, 6), QSizeF(12, 12)),
                  history_look::col(pal, 12));
    // Thumbnail, whole and centred.
    p.setPen(Qt::NoPen);
    p.setBrush(history_look::col(pal, 3));
    p.drawRoundedRect(rects_[Thumb], 4, 4);
    if (!thumb_.isNull()) {
      const QSizeF s = QSizeF(thumb_.size()).scaled(rects_[Thumb].size(), Qt::KeepAspectRatio);
      p.drawPixmap(QRectF(rects_[Thumb].center() - QPointF(s.width() / 2, s.height() / 2), s), thumb_,
                   QRectF(thumb_.rect()));
    }
    // Name and subtitle, cut where they overflow.
    const QFont name_font = history_look::px_font(font(), 12);
    const QFont sub_font = history_look::px_font(font(), 11);
    p.setFont(name_font);
    p.setPen(history_look::col(pal, 8));
    p.drawText(
        text_, Qt::AlignLeft | Qt::AlignTop,
        history_look::fitted_name(row_.name, QFontMetrics(name_font), static_cast<int>(text_.width())));
    p.setFont(sub_font);
    p.setPen(history_look::col(pal, 9));
    p.drawText(
        text_, Qt::AlignLeft | Qt::AlignBottom,
        QFontMetrics(sub_font).elidedText(row_.subtitle, Qt::ElideRight, static_cast<int>(text_.width())));
    // Buttons.
    const QFont label_font = history_look::px_font(font(), 12);
    p.setFont(label_font);
    for (int c = Annotate; c < kControls; ++c) {
      const auto ctl = static_cast<Control>(c);
      if (!visible(ctl)) continue;
      const QRectF r = rects_[c];
      if (ctl == ConfirmDelete) {
        p.setPen(Qt::NoPen);
        p.setBrush(history_look::col(pal, 17));
        p.drawRoundedRect(r, 6, 6);
        p.setPen(history_look::col(pal, 12));
        p.drawText(r, Qt::AlignCenter, labels_[c]);
        continue;
      }
      if (hovered_ == c) {
        p.setPen(Qt::NoPen);
        p.setBrush(history_look::col(pal, ctl == Annotate ? 16 : 3));
        p.drawRoundedRect(r, 6, 6);
      }
      if (ctl == Copy || ctl == Finder || ctl == Delete) {
        const Glyph g = ctl == Copy ? Glyph::Copy : ctl == Finder ? Glyph::Folder : Glyph::Trash;
        paint_glyph(p, g, QRectF(r.center() - QPointF(7, 7), QSizeF(14, 14)), history_look::col(pal, 10));
      } else {
        p.setPen(history_look::col(pal, ctl == Annotate ? 13 : 9));
        p.drawText(r, Qt::AlignCenter, labels_[c]);
      }
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const int h = hit(e->position());
    if (h != hovered_) {
      hovered_ = h;
      setCursor(h >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
      cache_ = QPixmap();
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    if (hovered_ != -1) {
      hovered_ = -1;
      cache_ = QPixmap();
      update();
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = e->button() == Qt::LeftButton ? hit(e->position()) : -1;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int h = e->button() == Qt::LeftButton ? hit(e->position()) : -1;
    const int was = std::exchange(pressed_, -1);
    if (h < 0 || h != was) return;
    run(static_cast<Control>(h));
  }

 private:
  void run(Control c) {
    QPointer<ShotHistoryView> v(view_);
    const HistoryRow row = row_;  // the action may delete this row
    // The keyboard stays on the list: a deleted row's place goes to the
    // row that takes it.
    const bool keyboard = hasFocus();
    switch (c) {
      case Check:
        v->toggle_row(row);
        break;
      case Thumb:
      case Annotate:
        v->open_in_editor(row);
        break;
      case Overlay:
        v->present_again(row);
        break;
      case Pin:
        v->pin_row(row);
        break;
      case Copy:
        v->copy_row(row);
        break;
      case Finder:
        v->reveal_row(row);
        break;
      case Delete:
        v->ask_delete(row);
        break;
      case ConfirmDelete: {
        const int at = v->row_index(this);
        v->delete_row(row);
        if (v && keyboard) v->focus_row(at);
        return;
      }
      default:
        break;
    }
  }
  // The next shown control to the right (`by` 1) or left, the row itself
  // (-1) at either end.
  void step_control(int by) {
    static constexpr Control kOrder[] = {Check, Annotate, Overlay, Pin, Copy, Finder, Delete, ConfirmDelete};
    std::vector<int> order{-1};
    for (Control c : kOrder)
      if (visible(c)) order.push_back(c);
    const auto n = static_cast<int>(order.size());
    const auto at = static_cast<int>(std::find(order.begin(), order.end(), current_) - order.begin());
    current_ = order[static_cast<size_t>(((at < n ? at : 0) + by + n) % n)];
    update();
  }
  QString id_of(Control c) const {
    static const char* prefixes[] = {"check-", "thumb-",  "annotate-", "overlay-", "pin-",
                                     "copy-",  "finder-", "del-",      "okdel-"};
    return QString::fromLatin1(prefixes[c]) + row_.key;
  }
  bool visible(Control c) const {
    if (c == Delete) return !confirming_;
    if (c == ConfirmDelete) return confirming_;
    return true;
  }
  int hit(QPointF pt) const {
    for (int c = 0; c < kControls; ++c)
      if (visible(static_cast<Control>(c)) && rects_[c].contains(pt)) return c;
    return -1;
  }
  void relayout() {
    const double cy = height() / 2.0;
    rects_[Check] = QRectF(10, cy - 9, 18, 18);
    rects_[Thumb] = QRectF(38, cy - 30, 96, 60);
    const QFontMetrics fm(history_look::px_font(font(), 12));
    auto text_button = [&](const QString& t) { return fm.horizontalAdvance(t) + 20.0; };
    double right = width() - 10;
    auto place = [&](Control c, double w) {
      rects_[c] = QRectF(right - w, cy - 14, w, 28);
      if (visible(c)) right -= w + 10;
    };
    place(ConfirmDelete, text_button(labels_[ConfirmDelete]));
    place(Delete, 28);
    place(Finder, 28);
    place(Copy, 28);
    place(Pin, text_button(labels_[Pin]));
    place(Overlay, text_button(labels_[Overlay]));
    place(Annotate, text_button(labels_[Annotate]));
    const double left = 144;
    text_ = QRectF(left, cy - 17, std::max(0.0, right - left), 34);
  }

  ShotHistoryView* view_;
  HistoryRow row_;
  QPixmap thumb_;
  QPixmap cache_;  // the row as last drawn
  QString style_key_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
  bool selected_ = false;
  bool confirming_ = false;
  std::array<QRectF, kControls> rects_{};
  std::array<QString, kControls> labels_{};
  QRectF text_;
  int hovered_ = -1;
  int pressed_ = -1;
  int current_ = -1;  // the control the arrow keys went to; -1 the row
};

}  // namespace orvel_ui::windows
