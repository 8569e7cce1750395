#include "app/raster/text_raster.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace orvel_app::text_raster {

namespace {

// Qt's font engines take no larger size: beyond it they fall back to a small
// font of their own choice. Text this large already overflows the canvas,
// so larger sizes are drawn at this one and cut off the same way.
constexpr double kMaxFontPixels = 0xFFFF;

// The fonts the application's documents name, and what stands in for them
// when they are not installed: the fonts that ship with every desktop here.
// The application's fontconfig aliases map the same names for other programs.
struct FontStandIn {
  const char* name;
  const char* family;
};
constexpr FontStandIn kFontStandIns[] = {
    {"SF Pro Text", "DejaVu Sans"},
    {"SF Mono", "DejaVu Sans Mono"},
};

// The installed family called `name`, in the database's spelling.
std::optional<QString> installed_family(const QString& name) {
  for (const QString& family : QFontDatabase::families()) {
    if (family.compare(name, Qt::CaseInsensitive) == 0) return family;
  }
  return std::nullopt;
}

// The family a trimmed, non-empty font name resolves to; none when it names
// no installed font.
std::optional<QString> resolve_family(const QString& name) {
  if (auto family = installed_family(name)) return family;
  for (const FontStandIn& s : kFontStandIns) {
    if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
      return installed_family(QString::fromLatin1(s.family));
    }
  }
  return std::nullopt;
}

// The font at `size` pixels on `device`. Qt sizes fonts in points of the
// device's resolution; converting through it makes one point one pixel, as
// the callers measure.
QFont make_font(std::optional<std::string_view> font_name, bool bold, double size,
                const QPaintDevice& device) {
  std::optional<QString> family;
  if (font_name) {
    const QString name =
        QString::fromUtf8(font_name->data(), static_cast<qsizetype>(font_name->size())).trimmed();
    if (!name.isEmpty()) family = resolve_family(name);
  }
  // The user-interface font for names that give no font; a bold request
  // takes its bold weight.
  QFont font = family ? QFont(*family) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(std::min(size, kMaxFontPixels) * 72.0 / device.logicalDpiY());
  font.setBold(bold);
  // Unhinted outlines keep fractional advances, so a text measures the same
  // at every position and scale.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// One laid-out line and the metrics that place it.
struct Line {
  std::unique_ptr<QTextLayout> layout;  // none for an empty line: it draws nothing
  double width = 0;
  double ascent = 0;
  double descent = 0;
  double height = 0;
};

Line lay_out(const QString& text, const QFont& font, QPaintDevice* device, const QFontMetricsF& metrics) {
  const double font_height = metrics.ascent() + metrics.descent() + metrics.leading();
  Line line{nullptr, 0, metrics.ascent(), metrics.descent(), font_height};
  if (text.isEmpty()) return line;

  auto layout = std::make_unique<QTextLayout>(text, font, device);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine text_line = layout->createLine();
  layout->endLayout();
  if (!text_line.isValid()) return line;

  // The advance includes trailing blanks, as a typographic width does.
  line.width = text_line.horizontalAdvance();
  const double a = text_line.ascent();
  const double d = text_line.descent();
  const double h = std::max(a + d, a + d + text_line.leading());
  if (h >= 1) {
    line.ascent = a;
    line.descent = d;
    line.height = h;
  }
  line.layout = std::move(layout);
  return line;
}

// A canvas side from a measured extent: rounded up, within 1..kMaxSide.
uint32_t canvas_side(double extent) {
  const double side = std::ceil(extent);
  if (!(side >= 1)) return 1;  // also NaN
  if (side >= kMaxSide) return kMaxSide;
  return static_cast<uint32_t>(side);
}

std::vector<QString> split_lines(std::string_view text) {
  std::vector<QString> lines;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find('\n', begin);
    const std::string_view part = text.substr(begin, end == std::string_view::npos ? text.npos : end - begin);
    lines.push_back(QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())));
    if (end == std::string_view::npos) return lines;
    begin = end + 1;
  }
}

std::optional<TextBitmap> rasterize(std::string_view text, uint32_t color, bool bold,
                                    std::optional<std::string_view> font_name, double size) {
  // Measuring and drawing devices share one resolution, so the layout made
  // for the first draws unchanged on the second.
  QImage measure_device(1, 1, QImage::Format_ARGB32_Premultiplied);
  const QFont font = make_font(font_name, bold, size, measure_device);
  const QFontMetricsF metrics(font, &measure_device);

  std::vector<Line> lines;
  double widest = 0;
  double total_height = 0;
  for (const QString& part : split_lines(text)) {
    lines.push_back(lay_out(part, font, &measure_device, metrics));
    widest = std::max(widest, lines.back().width);
    total_height += lines.back().height;
  }

  TextBitmap bitmap;
  bitmap.width = canvas_side(widest + kExtraWidth);
  bitmap.height = canvas_side(total_height + kExtraHeight);
  bitmap.pixels.assign(size_t{bitmap.width} * 4 * bitmap.height, 0);

  // The image draws straight into the result's bytes. Premultiplied ARGB32
  // words are B, G, R, A in memory, so the first colour component goes to
  // red and the third to blue.
  QImage canvas(bitmap.pixels.data(), static_cast<int>(bitmap.width), static_cast<int>(bitmap.height),
                static_cast<qsizetype>(bitmap.width) * 4, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.setDotsPerMeterX(measure_device.dotsPerMeterX());
  canvas.setDotsPerMeterY(measure_device.dotsPerMeterY());
  {
    QPainter painter(&canvas);
    if (!painter.isActive()) return std::nullopt;
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                          static_cast<int>((color >> 16) & 0xFF), static_cast<int>(color >> 24)));
    // Lines stack upwards from 4 pixels above the bottom edge, so text taller
    // than the canvas loses its first lines rather than its last.
    double bottom = static_cast<double>(bitmap.height) - kBottomMargin;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const double baseline = bottom - it->descent;
      if (it->layout)
        it->layout->draw(&painter, QPointF(kLeftMargin, baseline - it->layout->lineAt(0).ascent()));
      bottom -= it->height;
    }
  }
  return bitmap;
}

}  // namespace

std::optional<TextBitmap> rasterize_text_font(std::string_view text, uint32_t color, bool bold,
                                              std::optional<std::string_view> font_name, float size) {
  if (text.empty() || !std::isfinite(size) || !(size > 0)) return std::nullopt;
  // Fonts need the GUI application's platform integration.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  try {
    return rasterize(text, color, bold, font_name, size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // a canvas of up to 256 MiB may not fit
  }
}

}  // namespace orvel_app::text_raster
