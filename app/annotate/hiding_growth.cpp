#include "app/annotate/hiding_growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/annotate/selection.hpp"
#include "app/document/layer_edit.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "app/raster/mosaic_layer.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::annotate {

namespace {

using text_band::PixelBox;

// The growths' own threads: reading the words of a few lines takes a
// fraction of a second, and a second drag need not wait for the first.
orvel_base::JobPool& growth_pool() {
  static orvel_base::JobPool pool("glimara-hide", 2);
  return pool;
}

// An output waits this long at most for a growth; one that takes longer
// (a recogniser stuck on a loaded machine) leaves the box as drawn.
constexpr std::chrono::milliseconds kOutputWait{30000};

// A word runs into the side of the piece read when its box comes this
// close to a side that is not the picture's own.
constexpr int64_t kSideSlack = 2;
constexpr int kMaxWidenings = 3;

PixelBox clamped(PixelBox b, int64_t w, int64_t h) {
  return {std::clamp<int64_t>(b.x0, 0, w), std::clamp<int64_t>(b.y0, 0, h), std::clamp<int64_t>(b.x1, 0, w),
          std::clamp<int64_t>(b.y1, 0, h)};
}

bool overlaps(const PixelBox& a, const PixelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The words read in `piece` of the picture, in picture pixels.
std::optional<std::vector<PixelBox>> read_piece(std::span<const uint8_t> pixels, uint32_t width,
                                                const PixelBox& piece) {
  const auto pw = static_cast<uint32_t>(piece.x1 - piece.x0), ph = static_cast<uint32_t>(piece.y1 - piece.y0);
  std::vector<uint8_t> crop(size_t{pw} * ph * 4);
  for (uint32_t y = 0; y < ph; ++y) {
    std::memcpy(
        &crop[size_t{y} * pw * 4],
        pixels.data() + ((static_cast<size_t>(piece.y0) + y) * width + static_cast<size_t>(piece.x0)) * 4,
        size_t{pw} * 4);
  }
  const auto words = vision_ocr::recognize_words(crop, pw, ph);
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

PixelBox drawn_px(const ShotLayer& l, uint32_t width, uint32_t height) {
  const OverlayRect r =
      shot_annotate::layer_box_px(l.layer, static_cast<float>(width), static_cast<float>(height));
  return {static_cast<int64_t>(std::floor(r.x)), static_cast<int64_t>(std::floor(r.y)),
          static_cast<int64_t>(std::ceil(r.x + r.width)), static_cast<int64_t>(std::ceil(r.y + r.height))};
}

LayerList grow(const ShotLayer& drawn, const BaseImage& shot) {
  if (!shot.complete()) return {drawn};
  const std::span<const uint8_t> pixels(*shot.pixels);
  const PixelBox box = drawn_px(drawn, shot.width, shot.height);
  const std::vector<PixelBox> words = words_around(pixels, shot.width, shot.height, box);
  return grown_hiding_layers(drawn, pixels, shot.width, shot.height, words);
}

}  // namespace

std::vector<PixelBox> words_around(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                   PixelBox drawn) {
  const int64_t w = width, h = height;
  if (width < 2 || height < 2 || pixels.size() < size_t{width} * height * 4) return {};
  drawn = clamped(drawn, w, h);
  if (drawn.x1 <= drawn.x0 || drawn.y1 <= drawn.y0) return {};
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
    std::optional<std::vector<PixelBox>> read = read_piece(pixels, width, piece);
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
  const float W = static_cast<float>(std::max<uint32_t>(width, 1)),
              H = static_cast<float>(std::max<uint32_t>(height, 1));
  const OverlayRect drawn_rect{static_cast<float>(box.x0), static_cast<float>(box.y0),
                               static_cast<float>(box.x1 - box.x0), static_cast<float>(box.y1 - box.y0)};
  // Every piece hides as strongly as the text it covers asks and as the
  // box the hand drew gives on its own, whatever the piece's own size.
  const int64_t line = cover.text_px > 0 ? cover.text_px + 2 * std::max<int64_t>(cover.text_px / 5, 3) : 0;
  const int64_t cell = std::max(shot_annotate::mosaic_cell_px(drawn.layer, drawn_rect, 1.0f),
                                shot_annotate::hiding_size_px(line));
  const std::optional<float>& set_blur = drawn.layer.content().blur_radius;
  const float drawn_blur =
      set_blur ? *set_blur
               : std::max(std::floor(std::min(drawn_rect.width, drawn_rect.height) * 0.0625f), 2.0f);
  const float blur = std::max(drawn_blur, static_cast<float>(shot_annotate::hiding_blur_px(line)));
  LayerList out;
  for (const PixelBox& p : cover.pieces) {
    ShotLayer piece = drawn;
    shot_annotate::apply_drag_geometry(piece.layer, piece.mode, static_cast<float>(p.x0) / W,
                                       static_cast<float>(p.y0) / H, static_cast<float>(p.x1) / W,
                                       static_cast<float>(p.y1) / H, W, H);
    OverlayContent& c = piece.layer.content_mut();
    c.mosaic_cell = static_cast<float>(cell);
    c.blur_radius = blur;
    out.push_back(std::move(piece));
  }
  return out;
}

void HidingGrowth::finish(LayerList grown) {
  {
    std::lock_guard lock(mutex_);
    grown_ = std::move(grown);
  }
  finished_.notify_all();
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

void start_hiding_growth(EditorModel& m, size_t index) {
  const LayerList& layers = m.doc.layers();
  if (index >= layers.size() || layers[index].mode != OverlayMode::Mosaic) return;
  auto growth = std::make_shared<HidingGrowth>(layers[index]);
  m.hiding_growths.push_back(growth);
  if (!m.post_to_ui) {
    growth->finish(grow(growth->drawn(), m.shot));
    install_hiding_growth(m, growth);
    return;
  }
  growth_pool().start([growth, shot = m.shot, post = m.post_to_ui, model = &m] {
    growth->finish(grow(growth->drawn(), shot));
    // The hook drops the call when the editor has gone.
    post([growth, model] { install_hiding_growth(*model, growth); });
  });
}

void install_hiding_growth(EditorModel& m, const std::shared_ptr<HidingGrowth>& growth) {
  std::erase(m.hiding_growths, growth);
  std::optional<LayerList> grown = growth->wait(std::chrono::milliseconds(0));
  if (!grown) return;
  LayerList layers = m.doc.layers();
  const auto it = std::find(layers.begin(), layers.end(), growth->drawn());
  if (it == layers.end()) return;
  const auto index = static_cast<size_t>(it - layers.begin());
  if (grown->size() == 1 && grown->front() == growth->drawn()) return;
  const size_t added = grown->size() - 1;
  if (grown->size() > 1) {
    uint32_t group = 1;
    for (const ShotLayer& l : layers) {
      if (l.group && *l.group >= group) group = *l.group + 1;
    }
    for (ShotLayer& l : *grown) l.group = group;
  }
  layers.erase(it);
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(index), grown->begin(), grown->end());
  m.doc.replace_layers(std::move(layers));
  const bool was_selected = m.selected_layer == index;
  const auto shifted = [&](size_t i) { return i > index ? i + added : i; };
  if (m.selected_layer) m.selected_layer = shifted(*m.selected_layer);
  for (size_t& i : m.selection) i = shifted(i);
  if (was_selected) select_layer(m, index);
  m.compose_dirty = true;
  m.mark(kDirtySelection | kDirtyCanvas | kDirtyLayers);
  m.notify();
}

bool hiding_growth_pending(const EditorModel& m) { return !m.hiding_growths.empty(); }

SharedLayers settled_layers(const EditorModel& m) {
  if (m.hiding_growths.empty()) return m.doc.shared_layers();
  LayerList layers = m.doc.layers();
  for (const std::shared_ptr<HidingGrowth>& growth : m.hiding_growths) {
    const std::optional<LayerList> grown = growth->wait(kOutputWait);
    if (!grown) continue;
    const auto it = std::find(layers.begin(), layers.end(), growth->drawn());
    if (it == layers.end()) continue;
    const auto index = it - layers.begin();
    layers.erase(it);
    layers.insert(layers.begin() + index, grown->begin(), grown->end());
  }
  return std::make_shared<const LayerList>(std::move(layers));
}

}  // namespace orvel_app::annotate
