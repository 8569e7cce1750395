// A 3840x2160 picture with the content of a real desktop, for the benchmarks
// whose speed depends on how the picture compresses: a wallpaper, windows
// with text in several fonts and sizes (a code editor, a document with a
// photo, a dark chat), gradients and a grainy photo-like region. Its PNG is
// about as large as a real 4K screenshot's (2.5 to 3 MB). Painted with Qt,
// so a QGuiApplication (offscreen will do) must exist.
#pragma once

#include <cstdint>
#include <vector>

namespace bench_screen {

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;

// What shows between the windows: a gradient, or a photo (a landscape with
// a camera's grain, as many users choose), which deflates as a photo does
// and makes the picture's PNG about twice as large.
enum class Wallpaper { Gradient, Photo };

// The picture as BGRA bytes, rows packed, alpha 255; the same on every run.
std::vector<uint8_t> real_screen_bgra(Wallpaper wallpaper = Wallpaper::Gradient);
// The same desktop on a screen of another size (16:9 keeps its proportions):
// its windows and text scaled to it, its photo grainy at the screen's own
// pixels.
std::vector<uint8_t> real_screen_bgra(uint32_t width, uint32_t height,
                                      Wallpaper wallpaper = Wallpaper::Gradient);

}  // namespace bench_screen
