#include "ui/widgets/brand.hpp"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <cstring>
#include <mutex>

#include "icons/brand.hpp"
#include "ui/i18n/manager.hpp"

namespace orvel_ui::brand {

ui_image::SharedImage logo_image() {
  static std::once_flag once;
  static ui_image::SharedImage image;
  std::call_once(once, [] {
    const auto png = orvel_icons::brand::logo_png();
    QImage decoded = QImage::fromData(png.data(), static_cast<int>(png.size()));
    if (decoded.isNull()) qFatal("%s", qPrintable(i18n::t("error-logo-decode")));
    if (decoded.format() != QImage::Format_RGBA8888)
      decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
    ui_image::PixelBuffer buffer{
        static_cast<uint32_t>(decoded.width()), static_cast<uint32_t>(decoded.height()), {}};
    buffer.bytes.resize(size_t{buffer.width} * buffer.height * 4);
    for (int y = 0; y < decoded.height(); ++y)
      std::memcpy(buffer.bytes.data() + size_t(y) * buffer.width * 4, decoded.constScanLine(y),
                  size_t{buffer.width} * 4);
    image = ui_image::render_rgba(std::move(buffer));
  });
  return image;
}

LogoWidget::LogoWidget(qreal side, QWidget* parent) : QWidget(parent), image_(logo_image()) {
  const int s = static_cast<int>(std::ceil(side));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TranslucentBackground);
}

void LogoWidget::paintEvent(QPaintEvent*) {
  // Scaling the large logo down is done once per size, not on every paint.
  const qreal dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  if (scaled_.size() != px) {
    scaled_ = image_->frame().scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(dpr);
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), scaled_);
}

QWidget* logo(qreal side, QWidget* parent) { return new LogoWidget(side, parent); }

}  // namespace orvel_ui::brand
