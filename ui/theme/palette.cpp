#include "ui/theme/palette.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <algorithm>
#include <cmath>

#include "ui/theme/system_scheme.hpp"

namespace orvel_ui::theme {
namespace {

constexpr Rgba hex(uint32_t rgb, uint8_t alpha = 255) {
  return Rgba{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
              static_cast<float>(rgb & 0xFF) / 255.0f, static_cast<float>(alpha) / 255.0f};
}

}  // namespace

Hsla to_hsla(const Rgba& c) {
  const float mx = std::max({c.r, c.g, c.b});
  const float mn = std::min({c.r, c.g, c.b});
  const float l = (mx + mn) / 2.0f;
  Hsla out{0, 0, l, c.a};
  const float d = mx - mn;
  if (d <= 0.0f || l <= 0.0f || l >= 1.0f) return out;
  out.s = d / (1.0f - std::fabs(2.0f * l - 1.0f));
  float h = 0;
  if (mx == c.r) {
    h = std::fmod((c.g - c.b) / d, 6.0f);
    if (h < 0) h += 6.0f;
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2.0f;
  } else {
    h = (c.r - c.g) / d + 4.0f;
  }
  out.h = h * 60.0f;
  out.s = std::clamp(out.s, 0.0f, 1.0f);
  return out;
}

QColor to_qcolor(const Rgba& c) {
  const Hsla h = to_hsla(c);
  return QColor::fromHslF(h.s == 0 ? -1.0f : std::fmod(h.h, 360.0f) / 360.0f, h.s, h.l, h.a);
}

namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Rounded to whole 8-bit channels, as the screen shows it: a contrast
// checked on it holds for the pixels painted.
QColor mix(const QColor& a, const QColor& b, double t) {
  const auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()));
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& colour, const QColor& behind) {
  return mix(behind, QColor(colour.red(), colour.green(), colour.blue()), colour.alphaF());
}

QColor standing_out(const QColor& colour, const QColor& behind, double ratio) {
  const QColor seen = over(colour, behind);
  if (contrast_ratio(seen, behind) >= ratio) return seen;
  // Towards whichever end lies further from the background in contrast.
  const QColor white(255, 255, 255);
  const QColor black(0, 0, 0);
  const QColor end = contrast_ratio(white, behind) >= contrast_ratio(black, behind) ? white : black;
  for (int step = 1; step <= 40; ++step) {
    const QColor candidate = mix(seen, end, step / 40.0);
    if (contrast_ratio(candidate, behind) >= ratio) return candidate;
  }
  return end;
}

ThemePalette ThemePalette::light() {
  return ThemePalette{hex(0xF5F5F7),       hex(0xFFFFFF),       hex(0xFFFFFF, 0xD9), hex(0x000000, 0x0F),
                      hex(0xDBDBE1),       hex(0x000000, 0x24), hex(0x000000, 0x40), hex(0x000000, 0x40),
                      hex(0x1D1D1F),       hex(0x4A4A50),       hex(0x6E6E73),       hex(0xA8A8B0),
                      hex(0xFFFFFF),       hex(0x6C5CE7),       hex(0x7F71EA),       hex(0x6C5CE7, 0x59),
                      hex(0x6C5CE7, 0x26), hex(0xD70015),       hex(0x248A3D),       hex(0x9A6A00),
                      hex(0xD70015),       hex(0x0A84FF),       hex(0x6C5CE7, 0x99), hex(0xFFFFFF, 0x66),
                      hex(0xE8E8ED),       hex(0xF4F4F6),       hex(0x3051D6),       hex(0x2440B0),
                      hex(0xE4E4EA),       hex(0xFFFFFF),       hex(0x6C5CE7, 0x33)};
}

ThemePalette ThemePalette::dark() {
  return ThemePalette{hex(0x08080B),       hex(0x131318),       hex(0x121218, 0xEB), hex(0xFFFFFF, 0x12),
                      hex(0x25252C),       hex(0xFFFFFF, 0x0F), hex(0xFFFFFF, 0x1F), hex(0xFFFFFF, 0x12),
                      hex(0xF4F4F6),       hex(0x9898A4),       hex(0x8A8A94),       hex(0x8A8A94),
                      hex(0x08080B),       hex(0x9B8CFF),       hex(0xB0A4FF),       hex(0x9B8CFF, 0x66),
                      hex(0x9B8CFF, 0x24), hex(0xFF453A),       hex(0x30D158),       hex(0xFFD60A),
                      hex(0xFF453A),       hex(0x64D2FF),       hex(0x9B8CFF, 0xA6), hex(0xFFFFFF, 0x52),
                      hex(0x0C0C10),       hex(0x020203),       hex(0x2D4FE0),       hex(0x5B7AF0),
                      hex(0x020203),       hex(0x0F0F14),       hex(0x9B8CFF, 0x40)};
}

const Rgba& ThemePalette::slot(size_t index) const {
  const Rgba* const table[kSlots] = {
      &window_bg,     &surface,      &surface_glass, &fill_subtle,    &fill_control,  &border,
      &border_strong, &border_muted, &text_primary,  &text_secondary, &text_tertiary, &text_faint,
      &on_accent,     &accent,       &accent_hover,  &accent_soft,    &accent_wash,   &danger,
      &success,       &warning,      &danger_alt,    &info,           &accent_strong, &white_soft,
      &bg_deep,       &bg_deeper,    &brand_blue,    &brand_blue_alt, &bg_alt,        &surface_alt,
      &accent_faint};
  return *table[std::min(index, kSlots - 1)];
}

ThemePalette choose_palette(orvel_app::settings::ThemeMode theme, Appearance appearance) {
  using orvel_app::settings::ThemeMode;
  switch (theme) {
    case ThemeMode::Light:
      return ThemePalette::light();
    case ThemeMode::Dark:
      return ThemePalette::dark();
    case ThemeMode::System:
      break;
  }
  return (appearance == Appearance::Light || appearance == Appearance::VibrantLight) ? ThemePalette::light()
                                                                                     : ThemePalette::dark();
}

Appearance system_appearance() {
  if (const SchemeWatcher* w = follow_system_scheme()) {
    if (w->scheme() == ColourScheme::Dark) return Appearance::Dark;
    if (w->scheme() == ColourScheme::Light) return Appearance::Light;
  }
  if (qGuiApp != nullptr) {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
  }
  return Appearance::Light;
}

ThemePalette palette_for(orvel_app::settings::ThemeMode theme) {
  if (theme != orvel_app::settings::ThemeMode::System) return choose_palette(theme, Appearance::Light);
  return choose_palette(theme, system_appearance());
}

QPalette dialog_palette(const ThemePalette& t) {
  const auto c = [](const Rgba& v) { return to_qcolor(v); };
  QPalette p;
  for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = g == QPalette::Disabled;
    p.setColor(g, QPalette::Window, c(t.surface));
    p.setColor(g, QPalette::WindowText, off ? c(t.text_tertiary) : c(t.text_primary));
    p.setColor(g, QPalette::Base, c(t.window_bg));
    p.setColor(g, QPalette::AlternateBase, c(t.fill_subtle));
    p.setColor(g, QPalette::Text, off ? c(t.text_tertiary) : c(t.text_primary));
    p.setColor(g, QPalette::PlaceholderText, c(t.text_tertiary));
    p.setColor(g, QPalette::Button, c(t.fill_control));
    p.setColor(g, QPalette::ButtonText, off ? c(t.text_tertiary) : c(t.text_primary));
    p.setColor(g, QPalette::BrightText, c(t.on_accent));
    p.setColor(g, QPalette::Highlight, c(t.accent));
    p.setColor(g, QPalette::HighlightedText, c(t.on_accent));
    p.setColor(g, QPalette::ToolTipBase, c(t.surface));
    p.setColor(g, QPalette::ToolTipText, c(t.text_primary));
    p.setColor(g, QPalette::Light, c(t.border_strong));
    p.setColor(g, QPalette::Midlight, c(t.border));
    p.setColor(g, QPalette::Mid, c(t.border));
    p.setColor(g, QPalette::Dark, c(t.border_strong));
    p.setColor(g, QPalette::Shadow, QColor(0, 0, 0, 120));
    p.setColor(g, QPalette::Link, c(t.accent));
  }
  return p;
}

}  // namespace orvel_ui::theme
