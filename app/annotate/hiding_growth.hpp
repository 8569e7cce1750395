// A mosaic drawn over text grows to the whole of every word it touches, by
// what the text recogniser reads there, and to nothing else. The box the
// hand drew is committed at the release and shows at once; the words are
// read on a thread of the growth's own, and the grown layers replace the
// drawn one when they are known. An output (a copy, a save, an export)
// waits for them, so that it never holds a word half hidden.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/screenshot/glyph_cover.hpp"

namespace orvel_app::annotate {

// The boxes (image pixels) of the words the recogniser reads around
// `drawn` in a width x height picture: a piece of the picture wide and tall
// enough for every word the box can touch, widened again while a word runs
// into its side. Empty when nothing is read or the recogniser cannot run.
std::vector<text_band::PixelBox> words_around(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, text_band::PixelBox drawn);

// The layers the mosaic layer `drawn` becomes over a picture whose words
// are `words`: one per piece of `text_band::word_cover`, each with the drawn
// layer's style, its cell and blur radius raised so that text of the
// covered words' height stays unreadable (and never below what the drawn
// box alone gives). The pieces of one drag share no group yet.
LayerList grown_hiding_layers(const ShotLayer& drawn, std::span<const uint8_t> pixels, uint32_t width,
                              uint32_t height, std::span<const text_band::PixelBox> words);

// One growth under way: the layer as the release committed it and, once
// read, the layers that replace it. Shared by the job and the editor.
class HidingGrowth {
 public:
  explicit HidingGrowth(ShotLayer drawn) : drawn_(std::move(drawn)) {}
  const ShotLayer& drawn() const { return drawn_; }
  void finish(LayerList grown);
  // The grown layers, waiting at most `limit` for them; none when the limit
  // passed first.
  std::optional<LayerList> wait(std::chrono::milliseconds limit) const;
  bool done() const;

 private:
  const ShotLayer drawn_;
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<LayerList> grown_;
};

// Starts the growth of the mosaic layer at `index` of the document, just
// committed from the box the hand drew. With the editor's `post_to_ui`
// hook the words are read on the growth's own thread and the grown layers
// installed on the UI thread; without it (headless use) at once.
void start_hiding_growth(EditorModel& m, size_t index);

// Puts the grown layers in place of the drawn one, when the document still
// holds it unchanged (no undo entry: the release's entry holds the list
// before the drag); a layer moved, restyled or undone in the meantime stays
// as it is. The growth leaves the editor's list either way.
void install_hiding_growth(EditorModel& m, const std::shared_ptr<HidingGrowth>& growth);

// Whether a growth has still to be installed.
bool hiding_growth_pending(const EditorModel& m);

// The document's layers with every growth still under way waited for and
// put in place: what an output shows.
SharedLayers settled_layers(const EditorModel& m);

}  // namespace orvel_app::annotate
