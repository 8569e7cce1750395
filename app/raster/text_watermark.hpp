// The text watermark of a shot: drawn over the pixels, tiled or in one
// corner, or hidden invisibly in them.
//
// The hidden kind lives in the lowest bit of blue bytes, so it survives only
// when those exact pixels are stored losslessly. An output that still scales,
// turns or lossy-encodes the pixels after the watermark step defers the mark
// and calls `mark_final_pixels` on what it actually encodes.
//
// Visible text needs a QGuiApplication in the process (see
// capture/text_raster.hpp); without one nothing is drawn.
#pragma once

#include <cstdint>
#include <span>

#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"

namespace orvel_app::shot_annotate {

// What `burn_watermark` does with a digital watermark.
enum class DigitalMark : uint8_t {
  // The pixels are final (a preview, or an output stored as it is in a
  // lossless file): hide the text now.
  EmbedNow,
  // The pixels will still be scaled, transformed or encoded: leave them; the
  // output's last step is `mark_final_pixels`.
  Deferred,
};

// Draws `watermark` into width x height BGRA pixels in place. Nothing
// happens for a side of 0, a buffer shorter than the image, or a text that
// is blank. A digital watermark draws nothing and, with `EmbedNow`, hides the
// trimmed text in the lowest blue bits. Otherwise the text is drawn opaque in
// its colour (black when the colour does not read, or is transparent) at
// the watermark's opacity, turned by its angle (within +-60 degrees), and
// either repeated over the whole image or put in the chosen corner, a margin
// that grows with `spacing` away from both edges.
void burn_watermark(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                    const ShotWatermark& watermark, DigitalMark digital);

// The last step of an output: hides a digital watermark's text in the exact
// pixels about to be encoded (see `shot_watermark::embed_on_final_pixels`
// for the outcomes). `NotRequested` for a visible watermark.
shot_watermark::MarkOutcome mark_final_pixels(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                                              const ShotWatermark& watermark,
                                              shot_watermark::OutputStorage storage);

// The watermark's text height in pixels on a width x height image:
// min side x (size x 0.1 + 0.016), within 10 to 280.
float watermark_text_px(uint32_t width, uint32_t height, float size);

// The distance of a corner watermark from both edges of its corner:
// min side x (spacing x 0.28) + 16, at most 0.38 of the min side.
float watermark_corner_margin(uint32_t width, uint32_t height, float spacing);

}  // namespace orvel_app::shot_annotate
