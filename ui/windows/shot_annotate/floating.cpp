#include "ui/windows/shot_annotate/floating.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/widgets/chips.hpp"

namespace orvel_ui::windows::shot_annotate {

using orvel_app::annotate::EditorModel;
using orvel_app::annotate::LayerRowKind;

namespace {

constexpr int kMenuWidth = 148;
constexpr int kMenuHeight = 6 + 28 + 6;
// Room around the menu for its shadow, which fades with it.
constexpr int kShadow = 8;

// The menu's one item; a press deletes the row the menu was opened for.
class DeleteItem : public QWidget {
 public:
  DeleteItem(QWidget* parent, EditorModel& model) : QWidget(parent), model_(model) {
    setObjectName("shot-layer-menu-del");
    setAccessibleName(i18n::t("common-delete"));
    setAttribute(Qt::WA_Hover);
  }
  void set_state(bool enabled, const EditorPalette& palette) {
    enabled_ = enabled;
    palette_ = palette;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (enabled_ && underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette_.fill);
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    widgets::paint_icon(p, QRectF(10, 7, 14, 14), widgets::Icon::Trash,
                        enabled_ ? palette_.danger : palette_.text3);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(enabled_ ? palette_.text : palette_.text3);
    p.drawText(QRectF(32, 0, width() - 42, height()), Qt::AlignLeft | Qt::AlignVCenter,
               i18n::t("common-delete"));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (!enabled_ || e->button() != Qt::LeftButton || !model_.layer_menu) return;
    const auto menu = *model_.layer_menu;
    model_.delete_layer_row(menu.kind, menu.index);
  }

 private:
  EditorModel& model_;
  EditorPalette palette_;
  bool enabled_ = false;
};

// The menu itself: its shadow, the rounded box and the one item, drawn
// inside a margin that holds the shadow.
class MenuBox : public QWidget {
 public:
  MenuBox(QWidget* parent, EditorModel& model) : QWidget(parent) {
    setObjectName("shot-layer-menu");
    item_ = new DeleteItem(this, model);
    item_->setGeometry(kShadow + 1, kShadow + 6, kMenuWidth - 2, 28);
  }
  DeleteItem* item() const { return item_; }
  void set_palette(const EditorPalette& palette) {
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(kShadow, kShadow, kMenuWidth, kMenuHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    for (int i = 4; i > 0; --i) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 10));
      p.drawRoundedRect(r.adjusted(-i, -i + 4, i, i + 4), 10 + i, 10 + i);
    }
    p.setPen(QPen(palette_.border, 1));
    p.setBrush(palette_.surface);
    p.drawRoundedRect(r, 10, 10);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  DeleteItem* item_ = nullptr;
  EditorPalette palette_;
};

}  // namespace

StatusLayer::StatusLayer(QWidget* parent, const EditorModel& model) : QWidget(parent), model_(model) {
  setObjectName("shot-annotate-status");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString StatusLayer::text() const {
  if (model_.notice) return QString::fromStdString(*model_.notice);
  if (model_.output_busy || !model_.display_image) return i18n::t("shot-annotate-working");
  return QString();
}

void StatusLayer::sync(const EditorPalette& palette) {
  QString t = text();
  if (t == shown_ && palette.text3 == palette_.text3) return;
  palette_ = palette;
  setAccessibleName(t);
  shown_ = std::move(t);
  update();
}

void StatusLayer::paintEvent(QPaintEvent*) {
  const QString t = text();
  if (t.isEmpty()) return;
  QPainter p(this);
  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(palette_.text3);
  p.drawText(QRectF(16, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(f).elidedText(t, Qt::ElideRight, std::max(width() - 32, 0)));
}

LayerMenu::LayerMenu(QWidget* parent, EditorModel& model) : QWidget(parent), model_(model) {
  setObjectName("shot-layer-menu-root");
  hide();
}

QPoint LayerMenu::menu_origin(float x, float y) {
  return {static_cast<int>(std::clamp(x, 8.0f, 420.0f)), static_cast<int>(std::clamp(y, 40.0f, 720.0f))};
}

QRect LayerMenu::menu_rect() const {
  if (!model_.layer_menu) return {};
  return {menu_origin(model_.layer_menu->at.x, model_.layer_menu->at.y), QSize(kMenuWidth, kMenuHeight)};
}

bool LayerMenu::delete_enabled() const {
  if (!model_.layer_menu) return false;
  return model_.layer_menu->kind == LayerRowKind::Overlay || model_.captures.size() >= 2;
}

void LayerMenu::sync(const EditorPalette& palette) {
  palette_ = palette;
  if (!model_.layer_menu) {
    // The next opening fades in afresh.
    if (fade_) fade_->deleteLater();
    fade_ = nullptr;
    hide();
    return;
  }
  if (!fade_) {
    auto* box = new MenuBox(nullptr, model_);
    fade_ = widgets::fade_in(box, QStringLiteral("shot-layer-menu-in"), true, this);
  }
  auto* box = static_cast<MenuBox*>(fade_->element());
  box->set_palette(palette);
  box->item()->set_state(delete_enabled(), palette);
  fade_->setGeometry(menu_rect().adjusted(-kShadow, -kShadow, kShadow, kShadow));
  fade_->show();
  show();
  raise();
  update();
}

void LayerMenu::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // The scrim: a left press outside the menu closes it; a right press stops here.
  if (e->button() == Qt::LeftButton && !menu_rect().contains(e->position().toPoint()))
    model_.close_layer_menu();
}

}  // namespace orvel_ui::windows::shot_annotate
