// A picture for scrolling and stitching tests: random colours on a grid of
// 4-pixel cells, blended between the grid points, so colours change smoothly
// but never repeat. Like a real page, a view shifted by a row or two differs a
// little and one shifted far differs a lot, which the overlap search relies on.
#pragma once

#include <cstdint>
#include <vector>

#include "support/rng.hpp"

namespace page_picture {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes bgra;

  static Picture noise(uint32_t width, uint32_t height, uint64_t seed) {
    constexpr uint32_t kCell = 4;
    const uint32_t gw = width / kCell + 2;
    const uint32_t gh = height / kCell + 2;
    Bytes grid(size_t{gw} * gh * 3);
    test_support::Rng rng(seed);
    for (uint8_t& v : grid) v = rng.byte();
    Picture p{width, height, Bytes(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t gx = x / kCell, gy = y / kCell, fx = x % kCell, fy = y % kCell;
        uint8_t* out = &p.bgra[(size_t{y} * width + x) * 4];
        for (uint32_t c = 0; c < 3; ++c) {
          auto at = [&](uint32_t i, uint32_t j) { return uint32_t{grid[(size_t{j} * gw + i) * 3 + c]}; };
          const uint32_t top = at(gx, gy) * (kCell - fx) + at(gx + 1, gy) * fx;
          const uint32_t bottom = at(gx, gy + 1) * (kCell - fx) + at(gx + 1, gy + 1) * fx;
          out[c] = static_cast<uint8_t>((top * (kCell - fy) + bottom * fy) / (kCell * kCell));
        }
        out[3] = 255;
      }
    }
    return p;
  }

  // The rows y..y+h of the columns x..x+w.
  Bytes crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    Bytes out;
    out.reserve(size_t{w} * h * 4);
    for (uint32_t row = y; row < y + h; ++row) {
      const auto begin = bgra.begin() + (size_t{row} * width + x) * 4;
      out.insert(out.end(), begin, begin + size_t{w} * 4);
    }
    return out;
  }
};

}  // namespace page_picture
