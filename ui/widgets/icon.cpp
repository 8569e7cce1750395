#include "ui/widgets/icon.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QUtf8StringView>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "ui/widgets/glyphs.hpp"

namespace orvel_ui::widgets {

namespace {

using orvel_icons::kind::IconSource;

// The SVG text with its "currentColor" made black.
std::optional<QByteArray> black_svg(std::string_view path) {
  const auto text = orvel_icons::kind::asset_svg(path);
  if (!text) return std::nullopt;
  QByteArray bytes(text->data(), static_cast<qsizetype>(text->size()));
  bytes.replace("currentColor", "#000000");
  return bytes;
}

// One parsed renderer per asset, made on first use (UI thread only).
QSvgRenderer* renderer_for(std::string_view path) {
  static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> cache;
  if (auto it = cache.find(path); it != cache.end()) return it->second.get();
  auto svg = black_svg(path);
  auto renderer = std::make_unique<QSvgRenderer>();
  if (!svg || !renderer->load(*svg)) renderer.reset();
  QSvgRenderer* raw = renderer.get();
  cache.emplace(std::string(path), std::move(renderer));
  return raw;
}

// Where a picture of `natural` size goes inside a square of `side`: fitted
// and centred.
QRectF fitted(QSizeF natural, qreal side) {
  const qreal w = std::max<qreal>(natural.width(), 1);
  const qreal h = std::max<qreal>(natural.height(), 1);
  const qreal scale = std::min(side / w, side / h);
  return {(side - w * scale) / 2, (side - h * scale) / 2, w * scale, h * scale};
}

QPixmap tinted(std::string_view path, int px, const QColor& colour) {
  const QString key = QStringLiteral("orvel-icon:%1:%2:%3")
                          .arg(QLatin1StringView(path.data(), static_cast<qsizetype>(path.size())))
                          .arg(px)
                          .arg(colour.rgba(), 8, 16);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  QSvgRenderer* svg = renderer_for(path);
  if (svg == nullptr || px <= 0) return {};
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg->render(&p, fitted(svg->viewBoxF().size(), px));
    // The black shapes become the caller's colour, coverage kept.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
  }
  pixmap = QPixmap::fromImage(std::move(image));
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

}  // namespace

IconWidget::IconWidget(Icon icon, QColor colour, qreal size, QWidget* parent)
    : QWidget(parent), icon_(icon), colour_(colour), size_(size) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
}

void IconWidget::set_icon(Icon icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

void IconWidget::set_colour(QColor colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void IconWidget::set_size(qreal size) {
  size_ = size;
  setFixedSize(sizeHint());
  update();
}

QSize IconWidget::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_icon(p, QRectF(0, 0, size_, size_), icon_, colour_);
}

IconWidget* icon(Icon icon, QColor colour, qreal size, QWidget* parent) {
  return new IconWidget(icon, colour, size, parent);
}

void paint_icon(QPainter& painter, const QRectF& bounds, Icon icon, const QColor& colour) {
  const IconSource source = orvel_icons::kind::source(icon);
  if (source.is_glyph()) {
    paint_glyph(painter, bounds, colour, icon);
    return;
  }
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const qreal side = std::min(bounds.width(), bounds.height());
  const int px = static_cast<int>(std::ceil(side * dpr));
  QPixmap pixmap = tinted(source.path, px, colour);
  if (pixmap.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(
      QRectF(bounds.x() + (bounds.width() - side) / 2, bounds.y() + (bounds.height() - side) / 2, side, side),
      pixmap, QRectF(pixmap.rect()));
  painter.restore();
}

std::optional<QByteArray> template_png(Icon icon, uint32_t side) {
  side = std::max<uint32_t>(side, 1);
  const IconSource source = orvel_icons::kind::source(icon);
  if (source.is_glyph()) return std::nullopt;
  const auto text = orvel_icons::kind::asset_svg(source.path);
  if (!text) return std::nullopt;
  const QByteArray raw(text->data(), static_cast<qsizetype>(text->size()));
  if (!QUtf8StringView(raw.constData(), raw.size()).isValidUtf8()) return std::nullopt;
  QByteArray svg = raw;
  svg.replace("currentColor", "#000000");
  QSvgRenderer renderer;
  if (!renderer.load(svg)) return std::nullopt;
  if (side >= (1u << 29)) return std::nullopt;  // the RGBA buffer would overflow
  QImage canvas(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::transparent);
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, fitted(renderer.viewBoxF().size(), side));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!canvas.convertToFormat(QImage::Format_RGBA8888).save(&buffer, "PNG")) return std::nullopt;
  return png;
}

std::optional<QByteArrayView> IconAssets::load(std::string_view path) {
  const auto text = orvel_icons::kind::asset_svg(path);
  if (!text) return std::nullopt;
  return QByteArrayView(text->data(), static_cast<qsizetype>(text->size()));
}

std::vector<std::string> IconAssets::list(std::string_view) { return {}; }

}  // namespace orvel_ui::widgets
