// The history's rows as data: ages, thumbnails and the files reopened as shots.
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/document/shot_package.hpp"
#include "app/screenshot/codecs/decode.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/widgets/time_label.hpp"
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

namespace {

namespace codecs = orvel_app::screenshot::codecs;

// A picture in a format the project's decoder does not read (TIFF, AVIF and
// the other formats screenshots may be saved in), through Qt's reader under
// the same limits: a regular file in proportion to its header's size, the
// size checked before any pixel memory, and the memory reserved from the
// shared budget while it decodes.
std::optional<codecs::DecodedImage> load_other_format(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const uintmax_t file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  QImageReader reader(qpath(path));
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  const codecs::ImageHeader header{codecs::ImageHeader::Format::Png, static_cast<uint32_t>(size.width()),
                                   static_cast<uint32_t>(size.height()), true};
  if (header.width > codecs::kMaxDecodedSide || header.height > codecs::kMaxDecodedSide) return std::nullopt;
  if (file_size > codecs::largest_plausible_file(header)) return std::nullopt;
  const uint64_t pixel_bytes = uint64_t{header.width} * header.height * 4;
  auto reservation = codecs::external_decode_budget().reserve(file_size + 2 * pixel_bytes);
  if (!reservation) return std::nullopt;
  reader.setAllocationLimit(static_cast<int>((2 * pixel_bytes >> 20) + 16));
  QImage img = reader.read();
  if (img.isNull() || img.size() != size) return std::nullopt;
  img = img.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
  codecs::DecodedImage out;
  out.width = header.width;
  out.height = header.height;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t{y} * out.width * 4, img.constScanLine(static_cast<int>(y)),
                size_t{out.width} * 4);
  out.reservation = std::move(reservation);
  return out;
}

}  // namespace

std::optional<orvel_app::screenshot::codecs::DecodedImage> load_image_pixels(const fs::path& path) {
  auto decoded = codecs::decode_image_bgra_path(path);
  if (decoded) return std::move(*decoded);
  if (decoded.error().kind == codecs::DecodeErrorKind::Unsupported) return load_other_format(path);
  dlog::log("image load: " + decoded.error().message);
  return std::nullopt;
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
    auto pixels = load_image_pixels(path);
    if (!pixels) return std::nullopt;
    shot.width = pixels->width;
    shot.height = pixels->height;
    shot.pixels = share_pixels(std::move(pixels->pixels));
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
  r.subtitle = QStringLiteral("%1 · %2").arg(
      dims, widgets::relative_time_label(static_cast<int64_t>(e.created_unix), static_cast<int64_t>(now)));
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
