// The history's rows as data: ages, thumbnails and the files reopened as shots.
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/document/shot_package.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot/captured_shot.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace orvel_ui::windows {

namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

QString name_of(const fs::path& p) {
  const std::string n = p.filename().string();
  const QString q = QString::fromUtf8(n);
  // Not UTF-8 (or no name): the fallback.
  if (n.empty() || q.toUtf8().toStdString() != n) return QStringLiteral("shot.png");
  return q;
}

}  // namespace

QString relative_time_label(uint64_t created_unix, uint64_t now) {
  if (created_unix > now) return i18n::t("time-just-now");
  const uint64_t d = now - created_unix;
  if (d < 60) return i18n::t("time-just-now");
  if (d < 3600) return i18n::t_count("time-minutes-ago", d / 60);
  if (d < 86400) return i18n::t_count("time-hours-ago", d / 3600);
  if (d < 172800) return i18n::t("time-yesterday");
  if (d < 1209600) return i18n::t_count("time-days-ago", d / 86400);
  return QString::number(created_unix);
}

QSize thumbnail_target(uint32_t w, uint32_t h, uint32_t bw, uint32_t bh) {
  const float wf = static_cast<float>(std::max<uint32_t>(w, 1));
  const float hf = static_cast<float>(std::max<uint32_t>(h, 1));
  const float s = std::min(static_cast<float>(bw) / wf, static_cast<float>(bh) / hf);
  return {std::max(1, static_cast<int>(std::lround(s * wf))),
          std::max(1, static_cast<int>(std::lround(s * hf)))};
}

QImage load_shot_thumbnail(const fs::path& path, uint32_t bw, uint32_t bh) {
  QImage picture;
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    auto preview = orvel_app::shot_package::load_shot_package_preview(path);
    if (!preview || preview->width == 0 || preview->height == 0) return {};
    picture =
        QImage(preview->pixels.data(), static_cast<int>(preview->width), static_cast<int>(preview->height),
               static_cast<qsizetype>(preview->width) * 4, QImage::Format_RGBA8888)
            .copy();
  } else {
    QImageReader reader(qpath(path));
    const QSize full = reader.size();
    if (full.isValid() && full.width() > 0 && full.height() > 0) {
      const QSize target = thumbnail_target(full.width(), full.height(), bw, bh);
      // Decoders that can scale while they decode (JPEG) never build the
      // full picture.
      if (target.width() < full.width()) reader.setScaledSize(target);
    }
    picture = reader.read();
    if (picture.isNull()) return {};
  }
  const QSize target = thumbnail_target(picture.width(), picture.height(), bw, bh);
  if (target != picture.size())
    picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return picture.convertToFormat(QImage::Format_RGBA8888);
}

std::optional<CapturedShot> load_shot_from_path(fs::path path, ShotMode mode, std::optional<CaptureRect> rect,
                                                bool baked) {
  CapturedShot shot;
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    auto pkg = orvel_app::shot_package::load_shot_package(path);
    if (!pkg || pkg->base_width == 0 || pkg->base_height == 0) return std::nullopt;
    shot.width = pkg->base_width;
    shot.height = pkg->base_height;
    shot.pixels = share_pixels(std::move(pkg->base_image));
    shot.saved_path = pkg->path;
    const auto& meta = pkg->project.meta;
    shot.rect = meta.capture_rect ? *meta.capture_rect
                : rect            ? *rect
                       : CaptureRect{0, 0, static_cast<double>(shot.width), static_cast<double>(shot.height)};
    shot.mode = meta.mode;
    shot.baked = false;
  } else {
    QImageReader reader(qpath(path));
    QImage img = reader.read();
    if (img.isNull()) return std::nullopt;
    img = img.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
    shot.width = static_cast<uint32_t>(img.width());
    shot.height = static_cast<uint32_t>(img.height());
    std::vector<uint8_t> bytes(size_t{shot.width} * shot.height * 4);
    for (uint32_t y = 0; y < shot.height; ++y)
      std::memcpy(bytes.data() + size_t{y} * shot.width * 4, img.constScanLine(static_cast<int>(y)),
                  size_t{shot.width} * 4);
    shot.pixels = share_pixels(std::move(bytes));
    shot.saved_path = path;
    shot.rect =
        rect ? *rect : CaptureRect{0, 0, static_cast<double>(shot.width), static_cast<double>(shot.height)};
    shot.mode = mode;
    shot.baked = baked;
  }
  if (!shot.complete()) return std::nullopt;
  return shot;
}

namespace {

HistoryRow build_row(const ShotEntry& e, uint64_t now) {
  HistoryRow r;
  QImageReader header(qpath(e.path));
  const QSize size = orvel_app::shot_package::is_shot_package_path(e.path) ? QSize() : header.size();
  const QString dims = size.isValid() ? QStringLiteral("%1×%2").arg(size.width()).arg(size.height())
                                      : QStringLiteral("%1×%2").arg(e.width).arg(e.height);
  r.subtitle = QStringLiteral("%1 · %2").arg(dims, relative_time_label(e.created_unix, now));
  r.name = name_of(e.path);
  r.thumbnail = load_shot_thumbnail(e.path, 96, 60);
  r.capture_rect = e.capture_rect;
  r.path = e.path;
  r.baked = e.baked;
  r.mode = e.mode;
  return r;
}

}  // namespace

std::vector<HistoryRow> build_history_rows(const std::vector<ShotEntry>& entries, uint64_t now) {
  std::vector<HistoryRow> rows(entries.size());
  // Each row decodes a whole screenshot for its thumbnail: a page's worth
  // runs on several threads at once.
  const size_t workers =
      std::min<size_t>(entries.size(), std::max(2u, 2 * std::thread::hardware_concurrency()));
  if (workers <= 1) {
    for (size_t i = 0; i < entries.size(); ++i) rows[i] = build_row(entries[i], now);
    return rows;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < entries.size(); i = next++) rows[i] = build_row(entries[i], now);
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return rows;
}

}  // namespace orvel_ui::windows
