#include "app/settings/general.hpp"

#include <array>
#include <string_view>

#include "app/settings/field_io.hpp"
#include "base/text.hpp"

namespace orvel_app::settings {

using orvel_base::text::trim_unicode;
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 10> kKeys{
    "theme",
    "locale",
    "show_in_menubar",
    "open_at_login",
    "permissions_prompted",
    "hide_dock_icon",
    "hide_dock_migrated",
    "auto_check_updates",
    "installation_id",
    "brand_colors",
};

// The word that stands for "follow the system's language".
constexpr std::string_view kSystemLocale = "system";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#RRGGBB" in upper case, or none when `text` is not a six-digit code.
std::optional<std::string> palette_entry(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : text) {
    if (!is_hex_digit(c)) return std::nullopt;
    out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

json::Result<void> read_locale(const json::Value& v, std::optional<std::string>& out) {
  auto s = json::read_string(v);
  if (!s) return std::unexpected(s.error());
  if (*s == kSystemLocale) {
    out.reset();
  } else {
    out = std::move(*s);
  }
  return {};
}

}  // namespace

const std::vector<std::string>& builtin_annotate_palette() {
  static const std::vector<std::string> palette{"#EF4444", "#F97316", "#EAB308", "#22C55E",
                                                "#06B6D4", "#3B82F6", "#A855F7", "#FFFFFF"};
  return palette;
}

std::vector<std::string> GeneralSettings::annotate_palette() const {
  std::vector<std::string> out;
  for (const auto& text : brand_colors) {
    if (auto entry = palette_entry(text)) out.push_back(std::move(*entry));
  }
  return out.empty() ? builtin_annotate_palette() : out;
}

json::Result<GeneralSettings> read_general(const json::Value& v) {
  auto rec = open_record(v, kKeys, "struct GeneralSettings");
  if (!rec) return std::unexpected(rec.error());
  if (!rec->get("theme")) return std::unexpected(rec->missing("theme"));
  GeneralSettings g;
  // Only the default record counts as migrated; a stored section must say so.
  g.hide_dock_migrated = false;
  FieldReader f(*rec);
  f("theme", g.theme);
  f.with("locale", [&](const json::Value& x) { return read_locale(x, g.locale); });
  f("show_in_menubar", g.show_in_menubar);
  f("open_at_login", g.open_at_login);
  f("permissions_prompted", g.permissions_prompted);
  f("hide_dock_icon", g.hide_dock_icon);
  f("hide_dock_migrated", g.hide_dock_migrated);
  f("auto_check_updates", g.auto_check_updates);
  f("installation_id", g.installation_id);
  f("brand_colors", g.brand_colors);
  return f.finish(std::move(g));
}

void write_general(json::Writer& w, const GeneralSettings& g) {
  w.begin_object();
  put(w, "theme", g.theme);
  w.key("locale");
  w.string(g.locale ? std::string_view(*g.locale) : kSystemLocale);
  put(w, "show_in_menubar", g.show_in_menubar);
  put(w, "open_at_login", g.open_at_login);
  put(w, "permissions_prompted", g.permissions_prompted);
  put(w, "hide_dock_icon", g.hide_dock_icon);
  if (g.hide_dock_migrated) put(w, "hide_dock_migrated", true);
  put(w, "auto_check_updates", g.auto_check_updates);
  put(w, "installation_id", g.installation_id);
  put(w, "brand_colors", g.brand_colors);
  w.end_object();
}

}  // namespace orvel_app::settings
