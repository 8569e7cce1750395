// Copy in the running application, as a user copies: glimara on a private
// 3840x2160 Xvfb with openbox, held to two cores, an annotate editor opened
// on a shot through its link, highlighter strokes drawn through XTest, then
// Ctrl+C through XTest, timed to the moment another X client holds the whole
// PNG read from the clipboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/document/background_style.hpp"

namespace bench_copy {

struct CopyFigures {
  std::vector<double> offered_ms;  // Ctrl+C to the clipboard's new owner
  std::vector<double> whole_ms;    // Ctrl+C to the whole PNG read by another client
  std::vector<double> cpu_ms;      // the application's processor time meanwhile, all its threads
  size_t png_bytes = 0;
  size_t annotated_pixels = 0;  // pixels of the copy that differ from the shot
  size_t app_cores = 0;
};

// Runs `runs` copies of the shot `bgra` (w x h) in the glimara executable
// `exe`; false, with the reason on standard error, when it could not. With
// `look`, the editor opens with that background (as the look the user
// chose last), and the copy is the shot composed on it.
bool measure_real_copy(const std::string& exe, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h,
                       int runs, CopyFigures& out,
                       const std::optional<orvel_app::BackgroundStyle>& look = std::nullopt);

}  // namespace bench_copy
