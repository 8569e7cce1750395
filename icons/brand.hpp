// Glimara's own pictures, drawn as SVG in icons/brand/ and rasterised at
// build time into PNG files compiled into the program.
//
// logo_png: the application logo, 1254 x 1254 (brand::logo in
// ui/widgets/brand.hpp decodes and shows it; the desktop entry's icon is the
// same file). tray_png: the tray icon, 1254 x 1254, shown at 18 x 18.
// tray_pixels: the tray icon drawn at each of kTraySides, as the tray shows
// it. logo_icon_png: the logo drawn at each of kLogoIconSides, as PNG files
// for the desktop's icon theme.
#pragma once

#include <span>

namespace orvel_icons::brand {

std::span<const unsigned char> logo_png();
std::span<const unsigned char> tray_png();

// The sides a tray host picks from (18 to 24 logical pixels on most panels,
// up to twice that on dense screens).
inline constexpr int kTraySides[] = {16, 18, 22, 24, 32, 36, 44, 48, 64};
// side x side pixels, QImage::Format_ARGB32_Premultiplied, rows packed; empty
// for a side not in kTraySides.
std::span<const unsigned char> tray_pixels(int side);

// The sides of the icon theme's sizes that the logo is installed in.
inline constexpr int kLogoIconSides[] = {16, 32, 64, 128, 256, 512};
// A PNG file of the logo, side x side; empty for a side not in kLogoIconSides.
std::span<const unsigned char> logo_icon_png(int side);

}  // namespace orvel_icons::brand
