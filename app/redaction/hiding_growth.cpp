#include "app/redaction/hiding_growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/document/layer_edit.hpp"
#include "app/raster/mosaic_layer.hpp"
#include "app/redaction/word_finder.hpp"

namespace orvel_app::redaction {

namespace {

// A word runs into the side of the piece read when its box comes this
// close to a side that is not the picture's own.
constexpr int64_t kSideSlack = 2;
constexpr int kMaxWidenings = 3;

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}
WordReader& reader_slot() {
  static WordReader r;
  return r;
}

WordReader current_reader() {
  std::lock_guard lock(reader_mutex());
  if (reader_slot()) return reader_slot();
  return [](std::span<const uint8_t> px, uint32_t w, uint32_t h) {
    return vision_ocr::recognize_words(px, w, h);
  };
}

PixelBox clamped(PixelBox b, int64_t w, int64_t h) {
  return {std::clamp<int64_t>(b.x0, 0, w), std::clamp<int64_t>(b.y0, 0, h), std::clamp<int64_t>(b.x1, 0, w),
          std::clamp<int64_t>(b.y1, 0, h)};
}

bool overlaps(const PixelBox& a, const PixelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The words read in `piece` of the picture, in picture pixels.
std::optional<std::vector<PixelBox>> read_piece(const WordReader& reader, std::span<const uint8_t> pixels,
                                                uint32_t width, const PixelBox& piece) {
  const auto pw = static_cast<uint32_t>(piece.x1 - piece.x0), ph = static_cast<uint32_t>(piece.y1 - piece.y0);
  std::vector<uint8_t> crop(size_t{pw} * ph * 4);
  for (uint32_t y = 0; y < ph; ++y) {
    std::memcpy(
        &crop[size_t{y} * pw * 4],
        pixels.data() + ((static_cast<size_t>(piece.y0) + y) * width + static_cast<size_t>(piece.x0)) * 4,
        size_t{pw} * 4);
  }
  const auto words = reader(crop, pw, ph);
  if (!words) return std::nullopt;
  std::vector<PixelBox> out;
  out.reserve(words->size());
  for (const vision_ocr::OcrLine& word : *words) {
    out.push_back({piece.x0 + static_cast<int64_t>(std::floor(word.x)),
                   piece.y0 + static_cast<int64_t>(std::floor(word.y)),
                   piece.x0 + static_cast<int64_t>(std::ceil(word.x + word.width)),
                   piece.y0 + static_cast<int64_t>(std::ceil(word.y + word.height))});
  }
  return out;
}

// The whole pixels a layer's box covers, as the mosaic draws them.
PixelBox drawn_px(const ShotLayer& l, uint32_t width, uint32_t height) {
  const OverlayRect r =
      shot_annotate::layer_box_px(l.layer, static_cast<float>(width), static_cast<float>(height));
  return {static_cast<int64_t>(std::floor(r.x)), static_cast<int64_t>(std::floor(r.y)),
          static_cast<int64_t>(std::ceil(r.x + r.width)), static_cast<int64_t>(std::ceil(r.y + r.height))};
}

// The pixels a layer's box covers whole: a pixel its edge runs through is
// painted only in part.
PixelBox whole_px(const ShotLayer& l, uint32_t width, uint32_t height) {
  const OverlayRect r =
      shot_annotate::layer_box_px(l.layer, static_cast<float>(width), static_cast<float>(height));
  return {static_cast<int64_t>(std::ceil(r.x)), static_cast<int64_t>(std::ceil(r.y)),
          static_cast<int64_t>(std::floor(r.x + r.width)), static_cast<int64_t>(std::floor(r.y + r.height))};
}

// `from` less `cut`: up to four boxes.
std::vector<PixelBox> subtract(const PixelBox& from, const PixelBox& cut) {
  if (!overlaps(from, cut)) return {from};
  std::vector<PixelBox> out;
  if (cut.y0 > from.y0) out.push_back({from.x0, from.y0, from.x1, cut.y0});
  if (cut.y1 < from.y1) out.push_back({from.x0, cut.y1, from.x1, from.y1});
  const int64_t top = std::max(from.y0, cut.y0), bottom = std::min(from.y1, cut.y1);
  if (cut.x0 > from.x0) out.push_back({from.x0, top, cut.x0, bottom});
  if (cut.x1 < from.x1) out.push_back({cut.x1, top, from.x1, bottom});
  return out;
}

// The layers for `pieces` with the style of `drawn`, as strong as text of
// `text_px` asks and the drawn box gives; then, whatever the pieces as laid
// out leave of the drawn box, more pieces of it.
LayerList hiding_layers(const ShotLayer& drawn, uint32_t width, uint32_t height,
                        std::span<const PixelBox> pieces, int64_t text_px) {
  const PixelBox box = drawn_px(drawn, width, height);
  const float W = static_cast<float>(std::max<uint32_t>(width, 1)),
              H = static_cast<float>(std::max<uint32_t>(height, 1));
  const OverlayRect drawn_rect{static_cast<float>(box.x0), static_cast<float>(box.y0),
                               static_cast<float>(box.x1 - box.x0), static_cast<float>(box.y1 - box.y0)};
  // Every piece hides as strongly as the text it covers asks and as the
  // box the hand drew gives on its own, whatever the piece's own size.
  const int64_t line = text_px > 0 ? text_px + 2 * std::max<int64_t>(text_px / 5, 3) : 0;
  const int64_t cell = std::max(shot_annotate::mosaic_cell_px(drawn.layer, drawn_rect, 1.0f),
                                shot_annotate::hiding_size_px(line));
  const std::optional<float>& set_blur = drawn.layer.content().blur_radius;
  const float drawn_blur =
      set_blur ? *set_blur
               : std::max(std::floor(std::min(drawn_rect.width, drawn_rect.height) * 0.0625f), 2.0f);
  const float blur = std::max(drawn_blur, static_cast<float>(shot_annotate::hiding_blur_px(line)));
  LayerList out;
  std::vector<PixelBox> laid;
  const auto add = [&](const PixelBox& p) {
    ShotLayer piece = drawn;
    shot_annotate::apply_drag_geometry(piece.layer, piece.mode, static_cast<float>(p.x0) / W,
                                       static_cast<float>(p.y0) / H, static_cast<float>(p.x1) / W,
                                       static_cast<float>(p.y1) / H, W, H);
    OverlayContent& c = piece.layer.content_mut();
    c.mosaic_cell = static_cast<float>(cell);
    c.blur_radius = blur;
    laid.push_back(whole_px(piece, width, height));
    out.push_back(std::move(piece));
  };
  // Pieces that meet edge to edge overlap by a row or a column, the one
  // that lies within the other's span reaching into it: an edge painted
  // with soft sides leaves no half-covered row between them.
  std::vector<PixelBox> overlapping(pieces.begin(), pieces.end());
  for (PixelBox& p : overlapping) {
    for (const PixelBox& q : pieces) {
      if (p.x0 >= q.x0 && p.x1 <= q.x1) {
        if (p.y1 == q.y0) p.y1 += 1;
        if (p.y0 == q.y1) p.y0 -= 1;
      }
      if (p.y0 >= q.y0 && p.y1 <= q.y1) {
        if (p.x1 == q.x0) p.x1 += 1;
        if (p.x0 == q.x1) p.x0 -= 1;
      }
    }
  }
  for (const PixelBox& p : overlapping) add(p);
  // The drawn box is covered whatever the pieces came to once laid out
  // (a piece under a layer's least side is only moved, not sized).
  std::vector<PixelBox> open{box};
  for (const PixelBox& l : laid) {
    std::vector<PixelBox> rest;
    for (const PixelBox& o : open)
      for (const PixelBox& r : subtract(o, l)) rest.push_back(r);
    open = std::move(rest);
  }
  // What they leave of it, even a column only half covered at a piece's
  // soft edge, comes back under the drawn layer itself, as the hand drew it.
  if (std::any_of(open.begin(), open.end(), [](const PixelBox& o) { return !o.empty(); })) {
    ShotLayer whole = drawn;
    OverlayContent& c = whole.layer.content_mut();
    c.mosaic_cell = static_cast<float>(cell);
    c.blur_radius = blur;
    out.push_back(std::move(whole));
  }
  return out;
}

}  // namespace

void set_word_reader(WordReader reader) {
  std::lock_guard lock(reader_mutex());
  reader_slot() = std::move(reader);
}

std::vector<PixelBox> words_around(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                   PixelBox drawn) {
  const int64_t w = width, h = height;
  if (width < 2 || height < 2 || pixels.size() < size_t{width} * height * 4) return {};
  drawn = clamped(drawn, w, h);
  if (drawn.x1 <= drawn.x0 || drawn.y1 <= drawn.y0) return {};
  const WordReader reader = current_reader();
  // How far a touched word can reach beyond the box follows the size of
  // the text the box cuts: a line's height up and down, a long token's
  // length to the sides.
  int64_t tall = 16;
  for (const PixelBox& g : text_band::cut_glyph_boxes(pixels, width, height, drawn))
    tall = std::max(tall, g.y1 - g.y0);
  int64_t pad_x = std::clamp<int64_t>(12 * tall, 160, 1200);
  const int64_t x0 = std::max<int64_t>(drawn.x0 - pad_x, 0), x1 = std::min<int64_t>(drawn.x1 + pad_x, w);
  // The piece's top and bottom fall on the calmest rows between a line's
  // height and three beyond the box: a line cut through at the piece's edge
  // can make the recogniser drop every word of the piece.
  const auto unrest = [&](int64_t y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * width * 4;
    uint64_t sum = 0;
    for (int64_t x = x0 + 2; x < x1; x += 2) {
      for (int c = 0; c < 3; ++c)
        sum += static_cast<uint64_t>(std::abs(int{row[x * 4 + c]} - int{row[(x - 2) * 4 + c]}));
    }
    return sum;
  };
  const auto calmest = [&](int64_t from, int64_t to) {
    from = std::clamp<int64_t>(from, 0, h - 1);
    to = std::clamp<int64_t>(to, 0, h - 1);
    int64_t best = from;
    uint64_t least = UINT64_MAX;
    for (int64_t y = std::min(from, to); y <= std::max(from, to); ++y) {
      const uint64_t u = unrest(y);
      if (u < least) least = u, best = y;
    }
    return best;
  };
  const int64_t top = drawn.y0 - tall <= 0 ? 0 : calmest(drawn.y0 - 3 * tall, drawn.y0 - tall);
  const int64_t bottom = drawn.y1 + tall >= h ? h : calmest(drawn.y1 + tall, drawn.y1 + 3 * tall) + 1;
  PixelBox piece = clamped({x0, top, x1, bottom}, w, h);
  std::vector<PixelBox> words;
  for (int round = 0; round <= kMaxWidenings; ++round) {
    std::optional<std::vector<PixelBox>> read = read_piece(reader, pixels, width, piece);
    if (!read) return words;
    words = std::move(*read);
    // A touched word cut by a side of the piece is read again whole.
    bool left = false, right = false;
    for (const PixelBox& word : words) {
      if (!overlaps(word, drawn)) continue;
      left = left || (piece.x0 > 0 && word.x0 <= piece.x0 + kSideSlack);
      right = right || (piece.x1 < w && word.x1 >= piece.x1 - kSideSlack);
    }
    if (!left && !right) break;
    pad_x *= 2;
    piece = clamped(
        {left ? piece.x0 - pad_x : piece.x0, piece.y0, right ? piece.x1 + pad_x : piece.x1, piece.y1}, w, h);
  }
  return words;
}

LayerList grown_hiding_layers(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                              uint32_t height, std::span<const PixelBox> words) {
  const PixelBox box = drawn_px(drawn, width, height);
  const text_band::WordCover cover = text_band::word_cover(pixels, width, height, box, words);
  if (cover.pieces.empty() || (cover.pieces.size() == 1 && cover.pieces.front() == box && cover.text_px == 0))
    return {drawn};
  return hiding_layers(drawn, width, height, cover.pieces, cover.text_px);
}

LayerList whole_line_layers(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                            uint32_t height) {
  const PixelBox box = drawn_px(drawn, width, height);
  const text_band::WordCover cover = text_band::line_cover(pixels, width, height, box);
  if (cover.pieces.empty() || (cover.pieces.size() == 1 && cover.pieces.front() == box && cover.text_px == 0))
    return {drawn};
  return hiding_layers(drawn, width, height, cover.pieces, cover.text_px);
}

LayerList grow_hiding(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                      uint32_t height) {
  const PixelBox box = drawn_px(drawn, width, height);
  const std::vector<PixelBox> words = words_around(pixels, width, height, box);
  return grown_hiding_layers(drawn, pixels, width, height, words);
}

void HidingGrowth::finish(LayerList grown) {
  {
    std::lock_guard lock(mutex_);
    grown_ = std::move(grown);
  }
  finished_.notify_all();
}

std::optional<LayerList> HidingGrowth::grown() const {
  std::lock_guard lock(mutex_);
  return grown_;
}

std::optional<LayerList> HidingGrowth::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  if (!finished_.wait_for(lock, limit, [&] { return grown_.has_value(); })) return std::nullopt;
  return grown_;
}

bool HidingGrowth::done() const {
  std::lock_guard lock(mutex_);
  return grown_.has_value();
}

}  // namespace orvel_app::redaction
