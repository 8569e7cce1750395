#include "ui/windows/open_gate.hpp"

#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <cstring>
#include <string>
#include <utility>

#include "codecs/decode.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::open_gate {

namespace {

namespace codecs = orvel_codecs;

QString qpath(const std::filesystem::path& p) {
  return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

WindowsCounter& counter() {
  static WindowsCounter c = nullptr;
  return c;
}

// A picture in a format the project's decoder does not read (TIFF, AVIF and
// the other formats screenshots may be saved in), through Qt's reader under
// the same limits: a regular file in proportion to its header's size, the
// size checked before any pixel memory, and the memory reserved from the
// shared budget while it decodes.
std::optional<codecs::DecodedImage> load_other_format(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const uintmax_t file_size = std::filesystem::file_size(path, ec);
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

void set_windows_counter(WindowsCounter count) { counter() = count; }

uint64_t windows_elsewhere(AppState& app) { return counter() ? counter()(app) : 0; }

QString refusal_text(const opening::Refused& refused, bool package) {
  using opening::Refusal;
  switch (refused.why) {
    case Refusal::TooManyLayers:
      return i18n::t_arg("shot-package-too-many-layers", "n",
                         std::to_string(orvel_app::PackageLimits{}.max_layers));
    case Refusal::TooLarge:
      return i18n::t(package ? "shot-package-too-large" : "shot-open-too-large");
    case Refusal::TooTall:
      return i18n::t("shot-annotate-too-tall");
    case Refusal::WindowsFull:
      return i18n::t("shot-open-windows-full");
    case Refusal::Unreadable:
      break;
  }
  return i18n::t(package ? "shot-package-open-failed" : "shot-open-unreadable");
}

void tell_refusal(const opening::Refused& refused, bool package) {
  const QString said = refusal_text(refused, package);
  dlog::log("opening refused: " + refused.message + "; told \"" + said.toStdString() + "\"");
  open_shot_toast(said);
}

const opening::OtherFormats& toolkit_formats() {
  static const opening::OtherFormats formats{
      [](const std::filesystem::path& path) -> std::optional<std::pair<uint32_t, uint32_t>> {
        QImageReader reader(QFile::decodeName(QByteArray::fromStdString(path.string())));
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty()) return std::nullopt;
        return std::pair{static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height())};
      },
      [](const std::filesystem::path& path) { return load_other_format(path); },
  };
  return formats;
}

std::optional<CapturedShot> shot_of(opening::Opened opened, ShotMode mode, std::optional<CaptureRect> rect,
                                    bool baked, const std::filesystem::path& source) {
  if (!opened.image) return std::nullopt;
  CapturedShot shot;
  shot.width = opened.image->width;
  shot.height = opened.image->height;
  shot.pixels = share_pixels(std::move(opened.image->pixels));
  shot.saved_path = source;
  shot.rect = rect ? *rect : CaptureRect{0, 0, double(shot.width), double(shot.height)};
  shot.mode = mode;
  shot.baked = baked;
  shot.window_share = std::move(opened.share);
  if (!shot.complete()) return std::nullopt;
  return shot;
}

std::optional<CapturedShot> package_shot_of(opening::Opened opened, std::optional<CaptureRect> rect) {
  if (!opened.package) return std::nullopt;
  orvel_app::LoadedShotPackage& pkg = *opened.package;
  if (pkg.base_width == 0 || pkg.base_height == 0) return std::nullopt;
  CapturedShot shot;
  shot.width = pkg.base_width;
  shot.height = pkg.base_height;
  shot.pixels = share_pixels(std::move(pkg.base_image));
  shot.saved_path = pkg.path;
  const auto& meta = pkg.project.meta;
  shot.rect = meta.capture_rect ? *meta.capture_rect
              : rect            ? *rect
                                : CaptureRect{0, 0, double(shot.width), double(shot.height)};
  shot.mode = meta.mode;
  shot.window_share = std::move(opened.share);
  if (!shot.complete()) return std::nullopt;
  return shot;
}

}  // namespace orvel_ui::windows::open_gate
