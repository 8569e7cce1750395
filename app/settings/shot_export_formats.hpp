// The formats the editor's export writes: one row each, the single list the
// settings word, the file extensions, the dialog's buttons and the encoder
// choice are read from.
//
// A new format is a value at the end of `ShotExportFormat` (the values are
// the format bytes of `screenshot::save_image`, so the order is fixed), its
// row at the end of `kShotExportFormats`, its texts in ui/i18n/*/shot.ftl
// and its encoder in `screenshot::encode_image` (a switch over this
// enumeration: the compiler names a format it leaves out).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvel_app::settings {

enum class ShotExportFormat : uint8_t { Png, Webp, Jpeg, Gif };

struct ShotExportFormatRow {
  ShotExportFormat format;
  // The value of "annotate_export_format" in settings.json.
  std::string_view word;
  // The extension an export writes; `also_read` is one more that a chosen
  // file name may carry for the format (none when empty).
  std::string_view extension;
  std::string_view also_read;
  // The file keeps every bit of the pixels, so a hidden mark survives it.
  bool lossless;
  // Offered by the dialog only when the shot has image overlays.
  bool needs_image_overlays;
  // The key of its name in the export dialog (ui/i18n/*/shot.ftl); its
  // hint's key is this one with "-hint" after it.
  std::string_view text_key;
};

// clang-format off
inline constexpr std::array<ShotExportFormatRow, 4> kShotExportFormats{{
    // format                word    ext     also    lossless overlays text
    {ShotExportFormat::Png,  "png",  "png",  "",     true,    false,   "shot-export-png"},
    {ShotExportFormat::Webp, "webp", "webp", "",     true,    false,   "shot-export-webp"},
    {ShotExportFormat::Jpeg, "jpeg", "jpg",  "jpeg", false,   false,   "shot-export-jpeg"},
    {ShotExportFormat::Gif,  "gif",  "gif",  "",     false,   true,    "shot-export-gif"},
}};
// clang-format on

constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < kShotExportFormats.size(); ++i)
    if (static_cast<size_t>(kShotExportFormats[i].format) != i) return false;
  return true;
}
static_assert(rows_in_enum_order(), "a row of kShotExportFormats out of the enumeration's order");

// The row of a format; a byte outside the table (only through a cast) gives
// PNG's.
constexpr const ShotExportFormatRow& export_format_row(ShotExportFormat f) {
  const auto i = static_cast<size_t>(f);
  return kShotExportFormats[i < kShotExportFormats.size() ? i : 0];
}

// The settings words, index 0 first, as the settings word table takes them.
inline constexpr std::array<std::string_view, kShotExportFormats.size()> kShotExportFormatWords = [] {
  std::array<std::string_view, kShotExportFormats.size()> words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = kShotExportFormats[i].word;
  return words;
}();

}  // namespace orvel_app::settings
