#include "ui/windows/shot_annotate/layer_panel.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <charconv>

#include "ui/i18n/manager.hpp"

namespace orvel_ui::windows::shot_annotate {

using orvel_app::annotate::EditorModel;
using orvel_app::annotate::LayerRowKind;
using widgets::Icon;

namespace {

constexpr int kWidth = 188;
constexpr int kHeaderHeight = 36;
constexpr int kRowHeight = 38;

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

QString layer_row_name(const EditorModel& model, LayerRowKind kind, size_t index) {
  const std::string n = std::to_string(index + 1);
  if (kind == LayerRowKind::Capture) {
    if (model.captures.size() == 1) return i18n::t("shot-layer-base");
    return i18n::t_arg("shot-layer-capture", "n", n);
  }
  const std::string& name = model.image_overlays[index].name;
  if (!blank(name)) return QString::fromStdString(name);
  return i18n::t_arg("shot-layer-overlay", "n", n);
}

QString layer_row_detail(const EditorModel& model, LayerRowKind kind, size_t index) {
  if (kind == LayerRowKind::Capture) return QStringLiteral("100%");
  const auto& ov = model.image_overlays[index];
  const float pct = std::clamp(ov.opacity, 0.0f, 1.0f) * 100.0f;
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, pct).ptr;
  QString text = QString::fromLatin1(buf, static_cast<int>(end - buf)) + QLatin1Char('%');
  if (ov.blend == orvel_app::ImageBlend::Difference) text = text + QStringLiteral(" · Δ");
  return text;
}

// One row of the list.
class LayerRow : public QWidget {
 public:
  LayerRow(QWidget* parent, EditorModel& model) : QWidget(parent), model_(model) {
    setCursor(Qt::PointingHandCursor);
    eye_ = new EditorButton(this, QString(), Icon::Eye, [this] {
      if (kind_ == LayerRowKind::Overlay) model_.toggle_overlay_visible(index_);
    });
    lock_ = new EditorButton(this, QString(), Icon::LockOpen,
                             [this] { model_.toggle_row_locked(kind_, index_); });
    eye_->set_box(20, 20, 4, 13);
    lock_->set_box(20, 20, 4, 14);
  }

  void set_row(LayerRowKind kind, size_t index, const EditorPalette& palette) {
    kind_ = kind;
    index_ = index;
    palette_ = palette;
    const bool capture = kind == LayerRowKind::Capture;
    const QString n = QString::number(index);
    setObjectName((capture ? QStringLiteral("shot-layer-cap-") : QStringLiteral("shot-layer-ov-")) + n);
    eye_->setObjectName(
        (capture ? QStringLiteral("shot-layer-eye-c-") : QStringLiteral("shot-layer-eye-o-")) + n);
    lock_->setObjectName(
        (capture ? QStringLiteral("shot-layer-lock-c-") : QStringLiteral("shot-layer-lock-o-")) + n);
    const bool visible = capture || model_.image_overlays[index].visible;
    const bool locked = capture ? model_.captures[index].locked : model_.image_overlays[index].locked;
    eye_->set_colours(palette);
    eye_->set_enabled_look(!capture);
    eye_->set_active(false);
    lock_->set_colours(palette);
    lock_->set_tip(i18n::t(locked ? "shot-layer-unlock" : "shot-layer-lock"));
    name_ = layer_row_name(model_, kind, index);
    detail_ = layer_row_detail(model_, kind, index);
    setAccessibleName(name_);
    pixels_ = capture ? model_.captures[index].image : model_.image_overlays[index].image;
    pw_ = capture ? model_.captures[index].width : model_.image_overlays[index].width;
    ph_ = capture ? model_.captures[index].height : model_.image_overlays[index].height;
    eye_->set_icon(visible ? Icon::Eye : Icon::EyeSlash);
    eye_->set_ink(visible ? palette.text2 : palette.text3);
    lock_->set_icon(locked ? Icon::Lock : Icon::LockOpen);
    lock_->set_ink(locked ? palette.accent : palette.text2);
    update();
  }

  bool selected() const {
    return kind_ == LayerRowKind::Capture ? model_.selected_capture == index_
                                          : model_.selected_overlay == index_;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    eye_->move(6, (height() - 20) / 2);
    lock_->move(width() - 6 - 20, (height() - 20) / 2);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected()) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette_.accent_soft);
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QRectF thumb(32, (height() - 28) / 2.0, 40, 28);
    paint_thumbnail(p, thumb);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(selected() ? palette_.accent : palette_.text);
    const qreal tx = thumb.right() + 6;
    const qreal tw = lock_->x() - 6 - tx;
    p.drawText(QRectF(tx, height() / 2.0 - 14, tw, 14), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(name_, Qt::ElideNone, tw));
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(palette_.text3);
    p.drawText(QRectF(tx, height() / 2.0 + 1, tw, 13), Qt::AlignLeft | Qt::AlignVCenter, detail_);
  }

  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::RightButton) {
      const QPointF at = mapTo(window(), e->position());
      model_.open_layer_menu(kind_, index_, {static_cast<float>(at.x()), static_cast<float>(at.y())});
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
      model_.select_layer_row(kind_, index_);
    }
  }

 private:
  void paint_thumbnail(QPainter& p, const QRectF& box) {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, 4, 4);
    p.setClipPath(clip);
    if (pixels_ != thumb_source_) {
      thumb_source_ = pixels_;
      thumb_ = QImage();
      if (pixels_ && pw_ > 0 && ph_ > 0 && pixels_->size() >= size_t{pw_} * ph_ * 4) {
        const QImage whole(pixels_->data(), static_cast<int>(pw_), static_cast<int>(ph_),
                           static_cast<int>(pw_ * 4), QImage::Format_ARGB32_Premultiplied);
        // Cover fitting at twice the box for sharp high-density screens.
        thumb_ = whole.scaled(80, 56, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      }
    }
    if (!thumb_.isNull()) {
      const QRectF src((thumb_.width() - 80) / 2.0, (thumb_.height() - 56) / 2.0, 80, 56);
      p.drawImage(box, thumb_, src);
    }
    p.restore();
    p.setPen(QPen(palette_.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }

  EditorModel& model_;
  EditorPalette palette_;
  LayerRowKind kind_ = LayerRowKind::Capture;
  size_t index_ = 0;
  EditorButton* eye_ = nullptr;
  EditorButton* lock_ = nullptr;
  QString name_;
  QString detail_;
  orvel_app::SharedPixels pixels_;
  uint32_t pw_ = 0;
  uint32_t ph_ = 0;
  orvel_app::SharedPixels thumb_source_;  // what thumb_ was made from
  QImage thumb_;
};

LayerPanel::LayerPanel(QWidget* parent, EditorModel& model)
    : QWidget(parent), model_(model), palette_(EditorPalette::current()) {
  setObjectName("shot-layer-panel");
  setFixedWidth(kWidth);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("shot-layer-list");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);  // setWidget turns it on
  scroll_->viewport()->setAutoFillBackground(false);
}

bool LayerPanel::wanted(const EditorModel& model) {
  return model.captures.size() >= 2 || !model.image_overlays.empty();
}

std::vector<std::pair<LayerRowKind, size_t>> LayerPanel::rows() const {
  std::vector<std::pair<LayerRowKind, size_t>> out;
  for (size_t i = model_.image_overlays.size(); i-- > 0;) out.emplace_back(LayerRowKind::Overlay, i);
  for (size_t i = model_.captures.size(); i-- > 0;) out.emplace_back(LayerRowKind::Capture, i);
  return out;
}

void LayerPanel::sync(const EditorPalette& palette) {
  palette_ = palette;
  const auto items = rows();
  while (row_widgets_.size() < items.size()) row_widgets_.push_back(new LayerRow(list_, model_));
  while (row_widgets_.size() > items.size()) {
    delete row_widgets_.back();
    row_widgets_.pop_back();
  }
  const int w = kWidth - 1 - 12;
  for (size_t i = 0; i < items.size(); ++i) {
    LayerRow* row = row_widgets_[i];
    row->setGeometry(6, 6 + static_cast<int>(i) * (kRowHeight + 2), w, kRowHeight);
    row->set_row(items[i].first, items[i].second, palette);
    row->show();
  }
  list_->resize(kWidth - 1, 12 + static_cast<int>(items.size()) * (kRowHeight + 2));
  update();
}

void LayerPanel::resizeEvent(QResizeEvent*) {
  scroll_->setGeometry(0, kHeaderHeight, kWidth - 1, height() - kHeaderHeight);
}

void LayerPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette_.bg);
  p.fillRect(QRect(width() - 1, 0, 1, height()), palette_.border);
  p.fillRect(QRect(0, kHeaderHeight - 1, width() - 1, 1), palette_.border);
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(palette_.text);
  p.drawText(QRect(10, 0, width() - 20, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
             i18n::t("shot-layers"));
}

}  // namespace orvel_ui::windows::shot_annotate
