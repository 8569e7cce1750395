#include "ui/widgets/tooltips.hpp"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cmath>
#include <map>

#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"

namespace orvel_ui::widgets {

namespace {

constexpr qreal kPadV = 4;
constexpr qreal kPadH = 8;
constexpr qreal kRadius = 6;
constexpr qreal kGap = 8;
constexpr qreal kLabelPx = 11;
constexpr qreal kKeyPx = 10;
constexpr qreal kKeyPadV = 1;
constexpr qreal kKeyPadH = 5;
constexpr qreal kKeyRadius = 4;
constexpr int kShotTipWrap = 320;  // the widest a wrapping text grows

QFont font_px(const QFont& base, qreal px) {
  QFont f = base;
  f.setPixelSize(static_cast<int>(std::lround(px)));
  return f;
}

QColor colour(const theme::ThemePalette& p, std::size_t slot) { return theme::to_qcolor(p.slot(slot)); }

// The container every tooltip shares: rounded, bordered, filled.
void paint_container(QPainter& p, const QRectF& rect, const theme::ThemePalette& palette) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(path, colour(palette, kTipBackground));
  p.setPen(QPen(colour(palette, kTipBorder), 1));
  p.drawPath(path);
}

QSize ceil_size(qreal w, qreal h) { return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))}; }

// Qt shows tooltips in the active window only; the bars and pickers never
// take the focus, and their chips must show theirs all the same.
void show_in_any_window(QWidget* target) {
  if (QWidget* window = target->window()) window->setAttribute(Qt::WA_AlwaysShowToolTips);
}

// Where nothing blends a window's transparent parts with the desktop (no
// compositor), the tooltip window takes its container's rounded outline:
// its corners show the desktop rather than black squares.
void shape_without_compositor(QWidget* view) { round_without_compositor(view, kRadius); }

// Shows builder views for the widgets that registered one.
class TipHost : public QObject {
 public:
  std::map<QObject*, std::function<QWidget*()>> builders;
  QPointer<QWidget> shown;
  const QObject* shown_for = nullptr;  // the target of the tooltip shown

  static TipHost& get() {
    static TipHost* h = new TipHost;  // lives as long as the process
    return *h;
  }

  void hide() {
    if (shown) shown->deleteLater();
    shown = nullptr;
    shown_for = nullptr;
  }

  // Whether the tooltip of `target` is the one on screen now.
  bool showing_for(const QObject* target) const { return shown && shown_for == target && shown->isVisible(); }

  // Shows `view` (null: nothing) as the tooltip of `target` for `help`.
  void show_view(QWidget* target, const QHelpEvent& help, QWidget* view) {
    if (view == nullptr) return;
    view->setParent(nullptr);
    view->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->adjustSize();
    // A tooltip belongs in captures exactly when its window does.
    if (const WindowOptions* o = window_options_of(target)) native::track_capture(view, o->capture);
    QPoint at = help.globalPos() + QPoint(0, 18);
    if (QScreen* screen = target->screen()) {
      const QRect area = screen->availableGeometry();
      at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - view->width())));
      if (at.y() + view->height() > area.bottom()) at.setY(help.globalPos().y() - view->height() - 4);
    }
    view->move(at);
    shape_without_compositor(view);
    view->show();
    shown = view;
    shown_for = target;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ToolTip: {
        auto it = builders.find(watched);
        if (it == builders.end()) break;
        // Qt asks again while the pointer moves over the element: the
        // tooltip shown for it stays as it is.
        if (showing_for(watched)) return true;
        hide();
        show_view(static_cast<QWidget*>(watched), *static_cast<QHelpEvent*>(event), it->second());
        return true;
      }
      case QEvent::Show:
        show_in_any_window(static_cast<QWidget*>(watched));
        break;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        if (builders.count(watched) != 0) hide();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Turns the plain text tooltips of the registered roots' widgets into
// builder views. It watches the whole application: Qt hands a tooltip
// request to the widget under the pointer and then up its parents until one
// has a text, and that chain may run through pop-ups of the root.
class TextTipRouter : public QObject {
 public:
  std::map<QObject*, std::function<QWidget*(const QString&)>> roots;

  static TextTipRouter& get() {
    static TextTipRouter* r = [] {
      auto* router = new TextTipRouter;  // lives as long as the process
      qApp->installEventFilter(router);
      return router;
    }();
    return *r;
  }

  const std::function<QWidget*(const QString&)>* builder_for(const QWidget* w) const {
    for (const QObject* o = w; o != nullptr; o = o->parent()) {
      auto it = roots.find(const_cast<QObject*>(o));
      if (it != roots.end()) return &it->second;
    }
    return nullptr;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (roots.empty() || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    TipHost& host = TipHost::get();
    switch (event->type()) {
      case QEvent::ToolTip: {
        // A widget with a builder of its own is answered by it.
        if (host.builders.count(w) != 0) return false;
        const QString text = w->toolTip();
        if (text.isEmpty()) return false;  // Qt asks the parent next
        const auto* builder = builder_for(w);
        if (builder == nullptr) return false;
        if (host.showing_for(w)) return true;
        host.hide();
        host.show_view(w, *static_cast<QHelpEvent*>(event), (*builder)(text));
        return true;
      }
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
      case QEvent::ToolTipChange:
        if (host.shown_for == w && host.builders.count(w) == 0) host.hide();
        break;
      default:
        break;
    }
    return false;
  }
};

}  // namespace

void round_without_compositor(QWidget* w, qreal radius) {
  if (w == nullptr || native::x11::compositor_running()) return;
  QPainterPath outline;
  outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(w->size())), radius, radius);
  w->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void route_text_tooltips(QWidget* root, std::function<QWidget*(const QString& text)> builder) {
  if (root == nullptr) return;
  TextTipRouter& router = TextTipRouter::get();
  if (!builder) {
    router.roots.erase(root);
    return;
  }
  const bool added = router.roots.insert_or_assign(root, std::move(builder)).second;
  if (added)
    QObject::connect(root, &QObject::destroyed, &router,
                     [&router](QObject* obj) { router.roots.erase(obj); });
}

ChipTip::ChipTip(QString label, std::optional<QString> keys, theme::ThemePalette palette, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), keys_(std::move(keys)), palette_(palette) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(keys_ ? label_ + QStringLiteral(" ") + *keys_ : label_);
  resize(sizeHint());
}

std::optional<QRectF> ChipTip::key_cap_rect() const {
  if (!keys_) return std::nullopt;
  const QFontMetricsF label(font_px(font(), kLabelPx));
  const QFontMetricsF key(font_px(font(), kKeyPx));
  const qreal w = key.horizontalAdvance(*keys_) + 2 * kKeyPadH;
  const qreal h = key.height() + 2 * kKeyPadV;
  const qreal x = kPadH + label.horizontalAdvance(label_) + kGap;
  return QRectF(x, (sizeHint().height() - h) / 2, w, h);
}

QSize ChipTip::sizeHint() const {
  const QFontMetricsF label(font_px(font(), kLabelPx));
  qreal w = label.horizontalAdvance(label_);
  qreal h = label.height();
  if (keys_) {
    const QFontMetricsF key(font_px(font(), kKeyPx));
    w += kGap + key.horizontalAdvance(*keys_) + 2 * kKeyPadH;
    h = std::max(h, key.height() + 2 * kKeyPadV);
  }
  return ceil_size(w + 2 * kPadH, h + 2 * kPadV);
}

void ChipTip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_container(p, QRectF(rect()), palette_);
  const QFont label_font = font_px(font(), kLabelPx);
  const QFontMetricsF label(label_font);
  p.setFont(label_font);
  p.setPen(colour(palette_, kTipText));
  p.drawText(QRectF(kPadH, 0, label.horizontalAdvance(label_) + 1, height()),
             Qt::AlignVCenter | Qt::AlignLeft, label_);
  if (const auto cap = key_cap_rect()) {
    QPainterPath path;
    path.addRoundedRect(*cap, kKeyRadius, kKeyRadius);
    p.fillPath(path, colour(palette_, kTipKeyBackground));
    p.setFont(font_px(font(), kKeyPx));
    p.setPen(colour(palette_, kTipKeyText));
    p.drawText(*cap, Qt::AlignCenter, *keys_);
  }
}

ChipTip* chip_hover_tip_keys(const QString& label, const std::optional<QString>& keys,
                             const theme::ThemePalette& palette, QWidget* parent) {
  return new ChipTip(label, keys, palette, parent);
}

void set_tooltip(QWidget* target, std::function<QWidget*()> builder) {
  if (target == nullptr) return;
  TipHost& host = TipHost::get();
  if (!builder) {
    host.builders.erase(target);
    target->removeEventFilter(&host);
    return;
  }
  const bool added = host.builders.insert_or_assign(target, std::move(builder)).second;
  show_in_any_window(target);
  if (added) {
    target->installEventFilter(&host);
    QObject::connect(target, &QObject::destroyed, &host, [&host](QObject* obj) { host.builders.erase(obj); });
  }
}

QWidget* current_tooltip() { return TipHost::get().shown; }

}  // namespace orvel_ui::widgets

namespace orvel_ui::windows::shot_annotate {

using widgets::kTipText;

ShotTip::ShotTip(QString text, theme::ThemePalette palette, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), palette_(palette) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(text_);
  resize(sizeHint());
}

ShotTip* ShotTip::view(const QString& text, const theme::ThemePalette& palette, QWidget* parent) {
  return new ShotTip(text, palette, parent);
}

QSize ShotTip::sizeHint() const {
  const QFontMetricsF fm(widgets::font_px(font(), widgets::kLabelPx));
  const QRectF r = fm.boundingRect(QRectF(0, 0, widgets::kShotTipWrap, 1e6), Qt::TextWordWrap, text_);
  return widgets::ceil_size(std::max<qreal>(r.width(), 0) + 2 * widgets::kPadH,
                            std::max(r.height(), fm.height()) + 2 * widgets::kPadV);
}

void ShotTip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  widgets::paint_container(p, QRectF(rect()), palette_);
  p.setFont(widgets::font_px(font(), widgets::kLabelPx));
  p.setPen(widgets::colour(palette_, kTipText));
  p.drawText(QRectF(rect()).adjusted(widgets::kPadH, widgets::kPadV, -widgets::kPadH, -widgets::kPadV),
             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace orvel_ui::windows::shot_annotate
