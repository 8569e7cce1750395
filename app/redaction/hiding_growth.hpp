// A mosaic drawn over text grows to the whole of every word it touches and
// to nothing else, by the glyphs its box cuts and the words the text
// recogniser reads there. The box the hand drew is always covered, whatever
// they come to; where the words cannot be known in time, the lines the box
// touches are hidden whole, found from the ink alone (word_finder.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "app/redaction/glyph_cover.hpp"

namespace orvel_app::redaction {

using text_band::PixelBox;

// What reads the words of a piece of a picture (BGRA, width x height): the
// text recogniser, or what `set_word_reader` put in its place. Nothing when
// it cannot run.
using WordReader = std::function<vision_ocr::CaptureResult<std::vector<vision_ocr::OcrLine>>(
    std::span<const uint8_t>, uint32_t, uint32_t)>;
// Puts `reader` in the recogniser's place for every growth started from now
// on (a recogniser that answers late, or not at all); an empty one gives the
// recogniser back.
void set_word_reader(WordReader reader);

// The boxes (image pixels) of the words the recogniser reads around
// `drawn` in a width x height picture: a piece of the picture wide and tall
// enough for every word the box can touch, widened again while a word runs
// into its side. Empty when nothing is read or the recogniser cannot run.
std::vector<PixelBox> words_around(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                   PixelBox drawn);

// The layers the mosaic layer `drawn` becomes over a picture whose words
// the recogniser boxed as `words`: one per piece of `text_band::word_cover`,
// each with the drawn layer's style, its cell and blur radius raised so that
// text of the covered words' height stays unreadable (and never below what
// the drawn box alone gives), and, last, pieces for whatever part of the
// drawn box the others leave out. The pieces of one drag share no group yet.
LayerList grown_hiding_layers(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                              uint32_t height, std::span<const PixelBox> words);

// The layers that hide what `drawn` touches when its words cannot be known
// in time: the whole extent of every line it touches, as far as the line's
// ink runs on without a gap wider than a line's height, and the drawn box.
LayerList whole_line_layers(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                            uint32_t height);

// The whole of the mosaic layer `drawn` over the picture: the words from
// the ink, those `reader` (the recogniser when empty) reads added.
LayerList grow_hiding(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                      uint32_t height);

// One growth under way: the layer as the release committed it and, once
// read, the layers that replace it. Shared by the job and the editor.
class HidingGrowth {
 public:
  explicit HidingGrowth(ShotLayer drawn) : drawn_(std::move(drawn)) {}
  const ShotLayer& drawn() const { return drawn_; }
  void finish(LayerList grown);
  // The grown layers once known; never waits.
  std::optional<LayerList> grown() const;
  // The grown layers, waiting at most `limit` for them; none when the limit
  // passed first. Off the UI thread only (a benchmark, a job).
  std::optional<LayerList> wait(std::chrono::milliseconds limit) const;
  bool done() const;

 private:
  const ShotLayer drawn_;
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<LayerList> grown_;
};

}  // namespace orvel_app::redaction
