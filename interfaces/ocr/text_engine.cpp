// Where text recognition looks for its data, and how a picture is cut
// into the parts the engine reads at once (the engine itself is in
// extras/text_reader.cpp, loaded on first use).

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "interfaces/ocr/engines.hpp"

namespace orvel_app::vision_ocr {
namespace {

namespace fs = std::filesystem;

// Language data files, in the order the first pass asks for them.
constexpr const char* kLanguages[] = {"chi_sim", "chi_tra", "eng"};

// Data folders of the distributions' packages, newest engine first.
constexpr const char* kDataDirs[] = {
    "/usr/share/tesseract-ocr/5/tessdata",
    "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/share/tessdata",
    "/usr/local/share/tessdata",
};

// Bands are at least this many rows of the unenlarged picture: a line of
// text and its gaps, so that the engine still sees the lines around a cut.
constexpr uint32_t kMinBandRows = 48;
// An edge counts as a border when it runs straight this many rows above and
// below the cut: more than the tallest heading a screen shows, so that the
// stem of a letter is never taken for one.
constexpr uint32_t kBorderReach = 32;
// Luma differences up to this much are one colour: anti-aliasing and gentle
// gradients, not ink.
constexpr int kSameLuma = 10;
// A full screen is cut into at least this many bands whatever the cores: on
// a desktop screenshot, bands of a few hundred rows lost a status bar line
// that the whole page and bands of about 70 rows both read.
constexpr uint32_t kMinBands = 16;
// Copies of the blank row at a cut added above and below a band.
constexpr uint32_t kBandMargin = 8;

int luma(const uint8_t* p) { return (p[0] + 2 * p[1] + p[2]) >> 2; }

// True when row `y` of `tile` passes between lines of text: wherever the
// colour changes along it, both sides of the change keep their colour from
// `reach` rows above to `reach` rows below (within the image).
bool passes_between_lines(const PreparedImage& image, const Tile& tile, uint32_t y, uint32_t reach) {
  const size_t stride = size_t{image.width} * 4;
  const uint8_t* row = image.pixels.data() + y * stride + size_t{tile.x} * 4;
  const uint32_t from = y > reach ? y - reach : 0;
  const uint32_t to = std::min(y + reach, image.height - 1);
  for (uint32_t x = 1; x < tile.width; ++x) {
    const int left = luma(row + (x - 1) * 4);
    const int here = luma(row + x * 4);
    if (std::abs(here - left) <= kSameLuma) continue;
    for (uint32_t yy = from; yy <= to; ++yy) {
      const uint8_t* other = image.pixels.data() + yy * stride + (size_t{tile.x} + x) * 4;
      if (std::abs(luma(other) - here) > kSameLuma || std::abs(luma(other - 4) - left) > kSameLuma)
        return false;
    }
  }
  return true;
}

// Total change between neighbouring pixels along one row or column of
// `count` pixels starting at `p`, `step` bytes apart.
uint64_t unrest(const uint8_t* p, size_t count, size_t step) {
  uint64_t sum = 0;
  for (size_t i = 1; i < count; ++i, p += step) {
    for (int c = 0; c < 3; ++c) sum += static_cast<uint64_t>(std::abs(int{p[step + c]} - int{p[c]}));
  }
  return sum;
}

// Cut positions (band starts after 0) splitting `length` into bands of at
// most `limit`, each cut at the calmest line of the window before the limit.
template <class Unrest>
std::vector<uint32_t> band_starts(uint32_t length, uint32_t limit, Unrest unrest_at) {
  std::vector<uint32_t> starts{0};
  limit = std::max(limit, 4u);
  while (length - starts.back() > limit) {
    const uint32_t window = std::min(limit / 4, 2048u);
    const uint32_t end = starts.back() + limit;
    uint32_t best = end;
    uint64_t best_unrest = UINT64_MAX;
    for (uint32_t at = end - window; at <= end; ++at) {
      const uint64_t u = unrest_at(at);
      if (u <= best_unrest) best = at, best_unrest = u;
    }
    starts.push_back(best);
  }
  return starts;
}

}  // namespace

fs::path text_data_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
    return fs::path(prefix);
  }
  for (const char* dir : kDataDirs) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return fs::path(dir);
  }
  return fs::path(kDataDirs[0]);
}

std::string available_text_languages(const fs::path& dir) {
  std::string languages;
  for (const char* language : kLanguages) {
    std::error_code ec;
    const fs::path file = dir / (std::string(language) + ".traineddata");
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0 || ec) continue;
    if (!languages.empty()) languages += '+';
    languages += language;
  }
  return languages;
}

std::vector<Tile> plan_tiles(const PreparedImage& image, uint32_t max_side, uint64_t max_pixels) {
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  if (width == 0 || height == 0) return {};
  const size_t stride = size_t{width} * 4;
  const uint32_t tile_width = std::min(width, max_side);
  const uint32_t row_limit =
      static_cast<uint32_t>(std::min<uint64_t>(max_side, std::max<uint64_t>(max_pixels / tile_width, 1)));
  const std::vector<uint32_t> rows = band_starts(
      height, row_limit, [&](uint32_t y) { return unrest(image.pixels.data() + y * stride, width, 4); });
  std::vector<Tile> tiles;
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint32_t y = rows[r];
    const uint32_t band = (r + 1 < rows.size() ? rows[r + 1] : height) - y;
    const std::vector<uint32_t> cols = band_starts(width, max_side, [&](uint32_t x) {
      return unrest(image.pixels.data() + y * stride + size_t{x} * 4, band, stride);
    });
    for (size_t c = 0; c < cols.size(); ++c) {
      const uint32_t x = cols[c];
      tiles.push_back(Tile{x, y, (c + 1 < cols.size() ? cols[c + 1] : width) - x, band});
    }
  }
  return tiles;
}

std::vector<Band> plan_bands(const PreparedImage& image, const Tile& tile, uint32_t count) {
  const uint32_t scale = std::max(image.scale, 1u);
  const uint32_t min_rows = kMinBandRows * scale;
  const uint32_t reach = kBorderReach * scale;
  count = std::clamp<uint32_t>(count, 1, std::max<uint32_t>(tile.height / min_rows, 1));
  std::vector<uint32_t> cuts;  // first rows of the bands after the first
  const uint32_t end = tile.y + tile.height;
  for (uint32_t k = 1; k < count; ++k) {
    const uint32_t target = tile.y + static_cast<uint32_t>(uint64_t{tile.height} * k / count);
    const uint32_t lowest = (cuts.empty() ? tile.y : cuts.back()) + min_rows;
    const uint32_t highest = end > min_rows ? end - min_rows : 0;
    // Rows nearest the target first, up to half a band away either side.
    const uint32_t search = tile.height / count / 2;
    for (uint32_t d = 0; d <= search; ++d) {
      const uint32_t above = target >= d ? target - d : 0;
      const uint32_t below = target + d;
      if (above >= lowest && above <= highest && passes_between_lines(image, tile, above, reach)) {
        cuts.push_back(above);
        break;
      }
      if (d > 0 && below >= lowest && below <= highest && passes_between_lines(image, tile, below, reach)) {
        cuts.push_back(below);
        break;
      }
    }
  }
  std::vector<Band> bands;
  uint32_t y = tile.y;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const uint32_t next = i < cuts.size() ? cuts[i] : end;
    Band band{Tile{tile.x, y, tile.width, next - y}, 0, 0};
    if (i > 0) band.margin_top = kBandMargin * scale;
    if (i < cuts.size()) band.margin_bottom = kBandMargin * scale;
    bands.push_back(band);
    y = next;
  }
  return bands;
}

uint32_t default_band_count() { return std::max<uint32_t>(2 * usable_cores(), kMinBands); }

}  // namespace orvel_app::vision_ocr
