// The light and dark colour sets of the themed windows (pickers, bars, the
// loupe, the dwell menu, prompts). Views build a palette at the start of each
// sync from the `theme` setting and the window's appearance and read colours
// by slot; nothing of it is kept between syncs.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <array>
#include <cstddef>
#include <cstdint>

#include "app/settings/enums.hpp"

namespace orvel_ui::theme {

// One colour, four channels in 0..1.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Hue in degrees 0..360, saturation and lightness in 0..1, alpha unchanged.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

// The standard RGB to HSL conversion; greys (and black and white) have hue 0
// and saturation 0.
Hsla to_hsla(const Rgba& c);

// The colour Qt draws with, reached through the HSL form so that every
// palette colour takes the same path.
QColor to_qcolor(const Rgba& c);

// The contrast ratio of two colours as the accessibility guidelines define
// it (1 for the same lightness, 21 for black on white); alpha is ignored.
double contrast_ratio(const QColor& a, const QColor& b);

// `colour` drawn over the opaque `behind`: the colour the screen shows.
QColor over(const QColor& colour, const QColor& behind);

// `colour` (drawn over `behind`) made to stand out from `behind` by at least
// `ratio`: unchanged when it does, else mixed towards white over a dark
// `behind` and black over a light one, as little as it takes. Opaque.
QColor standing_out(const QColor& colour, const QColor& behind, double ratio);

// What the desktop reports for a window's appearance.
enum class Appearance : uint8_t { Light, VibrantLight, Dark, VibrantDark };

struct ThemePalette {
  static constexpr size_t kSlots = 31;

  Rgba window_bg, surface, surface_glass, fill_subtle, fill_control, border, border_strong, border_muted,
      text_primary, text_secondary, text_tertiary, text_faint, on_accent, accent, accent_hover, accent_soft,
      accent_wash, danger, success, warning, danger_alt, info, accent_strong, white_soft, bg_deep, bg_deeper,
      brand_blue, brand_blue_alt, bg_alt, surface_alt, accent_faint;

  static ThemePalette light();
  static ThemePalette dark();

  // The slot at `index` in the fixed slot order (window_bg is 0).
  const Rgba& slot(size_t index) const;

  friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// Light for the light theme, dark for the dark one; with the system theme the
// appearance decides (light or vibrant light: the light set).
ThemePalette choose_palette(orvel_app::settings::ThemeMode theme, Appearance appearance);

// The desktop's colour-scheme preference as an appearance: the settings
// portal's `color-scheme` as last heard (1 dark, 2 light; followed live, see
// system_scheme.hpp), else the lightness of the application's window colour.
Appearance system_appearance();

// The palette for a window given only the theme setting.
ThemePalette palette_for(orvel_app::settings::ThemeMode theme);

// The palette as Qt's, for the standard dialogs (message boxes, file
// panels) a window opens, so that they take its theme's colours.
QPalette dialog_palette(const ThemePalette& palette);

}  // namespace orvel_ui::theme
