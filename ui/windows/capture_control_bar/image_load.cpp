#include "ui/windows/capture_control_bar/image_load.hpp"

#include <QtGui/QImageReader>

#include "app/annotate/output.hpp"
#include "app/document/shot_package.hpp"
#include "ui/windows/look_functions.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

QSize fit(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  QSize s = size.scaled(box, Qt::KeepAspectRatio);
  return s.expandedTo(QSize(1, 1));
}

// The reader of a picture whose header gives an acceptable size.
bool open_checked(QImageReader& reader, QSize& size) {
  reader.setAutoTransform(true);
  size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    // No size in the header: refuse rather than decode blind.
    return false;
  }
  return uint64_t(size.width()) * uint64_t(size.height()) <= kMaxPixels;
}

// The package as its editor shows it: the base with its layers, image
// overlays and look, composed as an export would.
std::optional<QImage> composed_package_picture(const std::filesystem::path& path) {
  auto package = orvel_app::shot_package::load_shot_package(path);
  if (!package) return std::nullopt;
  const auto composed =
      orvel_app::annotate::compose_output(orvel_app::annotate::package_snapshot(*package), look_functions(),
                                          orvel_app::shot_annotate::DigitalMark::Deferred);
  if (!composed || composed->width == 0 || composed->height == 0) return std::nullopt;
  // Straight BGRA rows are Qt's ARGB32 on a little-endian machine.
  return QImage(composed->pixels.data(), int(composed->width), int(composed->height),
                int(composed->width) * 4, QImage::Format_ARGB32)
      .copy();
}

}  // namespace

std::optional<QImage> load_shot_thumbnail(const std::filesystem::path& path, QSize box) {
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    if (std::optional<QImage> composed = composed_package_picture(path)) {
      QSize s = fit(composed->size(), box);
      return composed->scaled(s, Qt::KeepAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // A package whose document cannot be read shows its bare base picture.
    auto preview = orvel_app::shot_package::load_shot_package_preview(path);
    if (!preview || preview->width == 0 || preview->height == 0) return std::nullopt;
    QImage img(preview->pixels.data(), int(preview->width), int(preview->height), int(preview->width) * 4,
               QImage::Format_RGBA8888);
    QSize s = fit(img.size(), box);
    return img.scaled(s, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  QImageReader reader(QString::fromStdString(path.string()));
  QSize size;
  if (!open_checked(reader, size)) return std::nullopt;
  reader.setScaledSize(fit(size, box));
  QImage img = reader.read();
  if (img.isNull()) return std::nullopt;
  return img;
}

std::optional<OpenedShot> load_dropped_file(const std::filesystem::path& path, orvel_core::ShotMode mode) {
  OpenedShot shot;
  shot.path = path;
  shot.mode = mode;
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    auto loaded = orvel_app::shot_package::load_shot_package(path);
    if (!loaded) return std::nullopt;
    auto pkg = std::make_shared<orvel_app::LoadedShotPackage>(std::move(*loaded));
    if (pkg->base_width > 0 && pkg->base_height > 0 &&
        pkg->base_image.size() >= size_t(pkg->base_width) * pkg->base_height * 4) {
      shot.image = QImage(pkg->base_image.data(), int(pkg->base_width), int(pkg->base_height),
                          int(pkg->base_width) * 4, QImage::Format_ARGB32)
                       .copy();
    }
    shot.package = std::move(pkg);
    return shot;
  }
  QImageReader reader(QString::fromStdString(path.string()));
  QSize size;
  if (!open_checked(reader, size)) return std::nullopt;
  shot.image = reader.read();
  if (shot.image.isNull()) return std::nullopt;
  return shot;
}

}  // namespace orvel_ui::windows::capture_control_bar
