// Glimara's own pictures, drawn as SVG in icons/brand/ and rasterised at
// build time into PNG files compiled into the program.
//
// logo_png: the application logo, 1254 x 1254 (brand::logo in
// ui/widgets/brand.hpp decodes and shows it; the desktop entry's icon is the
// same file). tray_png: the tray icon, 1254 x 1254, shown at 18 x 18.
#pragma once

#include <span>

namespace orvel_icons::brand {

std::span<const unsigned char> logo_png();
std::span<const unsigned char> tray_png();

}  // namespace orvel_icons::brand
