#include "ui/windows/capture_control_bar/metrics.hpp"

#include <QtCore/QList>
#include <algorithm>
#include <cmath>
#include <string>

#include "app/document/shot_package.hpp"
#include "base/text.hpp"
#include "ui/i18n/manager.hpp"

namespace orvel_ui::windows::capture_control_bar {

qreal chip_label_width(const QString& label) {
  double w = 16;
  for (char32_t c : label.toUcs4()) w += c < 0x80 ? 6.4 : 10.0;
  return std::clamp(w, double(kLabelMin), double(kLabelMax));
}

QSizeF bar_content_size(bool labeled, bool screenshot_mode, bool show_clean_desktop) {
  using i18n::t;
  auto lw = [](const char* id) { return chip_label_width(t(id)); };
  qreal chips = 0;
  if (screenshot_mode) {
    if (labeled) {
      chips = lw("common-fullscreen") + 14 + lw("common-window") + 14 + lw("common-area") + 14 +
              lw("shot-panel-previous") + lw("shot-panel-scrolling");
    } else {
      chips = 3 * 40 + 2 * 32;
    }
    chips += 239;
  } else {
    if (labeled) {
      chips = lw("common-fullscreen") + lw("common-window") + lw("common-area") + 14;
    } else {
      chips = 32 + 32 + 40;
    }
    chips += lw("record-chip-audio") + 14;
    if (show_clean_desktop) chips += labeled ? lw("record-clean-desktop") + 14 : 40;
    chips += show_clean_desktop ? 252 : 235;
  }
  // Float sums of the label rule land a hair above whole numbers
  // (740.2000001); the bar is as wide as the whole point above the sum.
  qreal width = std::ceil(chips - 1e-6);
  return {width, labeled ? 80.0 : 64.0};
}

qreal extra_rows_height(const ExtraRows& rows) {
  return (rows.disk ? 26 : 0) + (rows.banner ? 116 : 0) + (rows.bt_mic ? 26 : 0) + (rows.last_error ? 28 : 0);
}

QString banner_duration(std::optional<uint64_t> duration_ms) {
  if (!duration_ms) return QString(QChar(0x2014));
  uint64_t d = *duration_ms;
  auto two = [](uint64_t v) { return QString::number(v).rightJustified(2, u'0'); };
  QString ms = two(d / 60000 % 60) + u':' + two(d / 1000 % 60);
  if (d < 3'600'000) return ms;
  return QString::number(d / 3'600'000) + u':' + ms;
}

bool is_droppable_image(const std::filesystem::path& path) {
  if (orvel_app::shot_package::is_shot_package_path(path)) return true;
  std::filesystem::path name = path.filename();
  std::string s = name.string();
  if (s.empty() || s == "." || s == "..") return false;
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = s.substr(dot + 1);
  QString q = QString::fromUtf8(ext);
  if (q.toUtf8() != QByteArray::fromStdString(ext)) return false;  // not UTF-8
  ext = orvel_base::text::ascii_lower(ext);
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" || ext == "tif" ||
         ext == "tiff";
}

}  // namespace orvel_ui::windows::capture_control_bar
