#include "ui/windows/shot_fixed_size/save_name.hpp"

#include <QtCore/QString>

#include "ui/i18n/manager.hpp"

namespace orvel_ui::windows::shot_fixed_size {
namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_name(std::string_view text) {
  const std::u32string u =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
  size_t b = 0, e = u.size();
  while (b < e && white_space(u[b])) ++b;
  while (e > b && white_space(u[e - 1])) --e;
  return QString::fromStdU32String(u.substr(b, e - b)).toStdString();
}

std::string initial_save_name(const orvel_app::settings::FixedSizePreset& preset) {
  if (!trim_name(preset.name).empty()) return preset.name;
  return i18n::t("shot-fixed-untitled").toStdString();
}

std::optional<orvel_app::settings::FixedSizePreset> named_preset(
    const orvel_app::settings::FixedSizePreset& preset, std::string_view name_text) {
  std::string name = trim_name(name_text);
  if (name.empty()) return std::nullopt;
  orvel_app::settings::FixedSizePreset out = preset;
  out.name = std::move(name);
  return out;
}

}  // namespace orvel_ui::windows::shot_fixed_size
