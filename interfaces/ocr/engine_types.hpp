// What the recognition engines are handed and what they give back. The
// program prepares the picture and lays out what was found
// (app/ocr/vision_ocr.hpp); the engines read it in the on-demand module
// (interfaces/ocr/engines.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel_app::vision_ocr {

// Margin added on every side of the picture, in input pixels.
inline constexpr uint32_t kPad = 16;

// The picture as the engines see it.
struct PreparedImage {
  std::vector<uint8_t> pixels;  // BGRA, alpha 255, width x height x 4
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t source_width = 0;   // of the input picture
  uint32_t source_height = 0;  // of the input picture
  uint32_t pad = kPad;
  uint32_t scale = 1;  // enlargement factor, 1 to 10
};

// What an engine found: a text (or QR payload) and its box, normalised to
// the prepared image with the origin bottom-left and y growing upwards.
struct TextObservation {
  std::string text;
  double x = 0;
  double y = 0;  // lower edge
  double w = 0;
  double h = 0;
};

}  // namespace orvel_app::vision_ocr
