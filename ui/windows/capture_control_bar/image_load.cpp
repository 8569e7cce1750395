#include "ui/windows/capture_control_bar/image_load.hpp"

#include "app/annotate/output.hpp"
#include "app/document/shot_package.hpp"
#include "app/opening/gate.hpp"
#include "ui/dlog.hpp"
#include "ui/windows/look_functions.hpp"
#include "ui/windows/open_gate.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

namespace opening = orvel_app::opening;

QSize fit(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  QSize s = size.scaled(box, Qt::KeepAspectRatio);
  return s.expandedTo(QSize(1, 1));
}

// Packages of a screen's size or so show their annotated picture, as
// their editor would; larger ones their base picture, reduced.
constexpr uint64_t kMaxComposedPixels = uint64_t{1} << 22;

// The package as its editor shows it: the base with its layers, image
// overlays and look, composed as an export would, when its pictures are
// small; none otherwise.
std::optional<QImage> composed_small_package(const std::filesystem::path& path) {
  const auto measured = opening::measure(path);
  if (!measured || measured->pixels > kMaxComposedPixels) return std::nullopt;
  opening::ThumbnailWorker worker(opening::Route::RecentThumbnail);
  // Beside its pictures: the composed picture and the canvas it is drawn on.
  auto opened = opening::open(opening::Route::RecentThumbnail, path, opening::Use::Copy, 0, {},
                              measured->pixels * 4 * 2);
  if (!opened || !opened->package) return std::nullopt;
  const auto composed =
      orvel_app::annotate::compose_output(orvel_app::annotate::package_snapshot(*opened->package),
                                          look_functions(), orvel_app::shot_annotate::DigitalMark::Deferred);
  if (!composed || composed->width == 0 || composed->height == 0) return std::nullopt;
  // Straight BGRA rows are Qt's ARGB32 on a little-endian machine.
  return QImage(composed->pixels.data(), int(composed->width), int(composed->height),
                int(composed->width) * 4, QImage::Format_ARGB32)
      .copy();
}

}  // namespace

std::optional<QImage> load_shot_thumbnail(const std::filesystem::path& path, QSize box) {
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    if (std::optional<QImage> composed = composed_small_package(path)) {
      return composed->scaled(fit(composed->size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
  }
  // Decoded reduced (a package's base picture a row at a time): a recent
  // shot may describe half a gigabyte of pixels in a few kilobytes.
  auto reduced = opening::thumbnail(opening::Route::RecentThumbnail, path, static_cast<uint32_t>(box.width()),
                                    static_cast<uint32_t>(box.height()), open_gate::toolkit_formats());
  if (!reduced || reduced->width == 0 || reduced->height == 0) return std::nullopt;
  // Straight BGRA rows are Qt's ARGB32 on a little-endian machine.
  const QImage img(reduced->pixels.data(), int(reduced->width), int(reduced->height), int(reduced->width) * 4,
                   QImage::Format_ARGB32);
  const QSize s = fit(img.size(), box);
  return img.scaled(s, Qt::KeepAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::expected<OpenedShot, opening::Refused> open_dropped_file(opening::Route route,
                                                              const std::filesystem::path& path,
                                                              uint64_t elsewhere, orvel_core::ShotMode mode) {
  auto opened = opening::open(route, path, opening::Use::Editor, elsewhere, open_gate::toolkit_formats());
  if (!opened) return std::unexpected(std::move(opened.error()));
  OpenedShot shot;
  shot.path = path;
  shot.mode = mode;
  if (opened->package) {
    auto pkg = std::make_shared<orvel_app::LoadedShotPackage>(std::move(*opened->package));
    pkg->window_share = std::move(opened->share);
    shot.package = std::move(pkg);
    return shot;
  }
  if (!opened->image) return std::unexpected(opening::Refused{opening::Refusal::Unreadable, "no picture"});
  // Straight BGRA rows are Qt's ARGB32; the image keeps the decoded rows and
  // the window's share alive while it is shown.
  auto held = std::make_shared<opening::Opened>(std::move(*opened));
  shot.image = QImage(
      held->image->pixels.data(), int(held->image->width), int(held->image->height),
      int(held->image->width) * 4, QImage::Format_ARGB32,
      [](void* p) { delete static_cast<std::shared_ptr<opening::Opened>*>(p); },
      new std::shared_ptr<opening::Opened>(held));
  shot.window_share = held->share;
  return shot;
}

}  // namespace orvel_ui::windows::capture_control_bar
