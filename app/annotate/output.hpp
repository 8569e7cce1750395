// What leaves the editor: one composition of the document and its look,
// made from a snapshot taken on the UI thread and run off it.
//
// Every output (copy, export, package, share, pin) starts the same way: the
// window ends pending edits, sets `output_busy`, takes an `OutputSnapshot`
// and hands it to a background job. The snapshot shares the pixel buffers
// and layer lists by reference, so taking it costs nothing and later edits
// never reach a running job; the job copies the pixels once before it draws.
//
// The look's compositor lives in the render library, which builds on this
// one, so the window passes it in as `LookFunctions`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/raster/text_watermark.hpp"
#include "codecs/png.hpp"

namespace orvel_app::annotate {

// The inputs of one output job.
struct OutputSnapshot {
  BaseImage base;  // the editor's shot; its pixels are never changed
  // The image overlays drawn into the base (`output_base` of the job); none
  // without overlays.
  std::shared_ptr<const std::vector<ShotImageOverlay>> overlays;
  bool hide_overlays = false;  // the compare GIF's "before" frame
  bool full_opacity = false;   // the compare GIF's "after" frame
  SharedLayers layers;
  std::optional<BackgroundStyle> background;
  std::optional<orvel_core::OutSize> output_size;
  std::optional<ShotWatermark> watermark;
  ShotTransform transform;
  float radius = 0.0f;  // the corner radius in effect
  std::optional<Shot3d> shot3d;
};

// A composed image: straight BGRA, rows packed.
struct ComposedImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The look's compositor, given by the window (render/look).
struct LookFunctions {
  struct Canvas {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<float, 4> card{};  // where the shot lies, fractions of the canvas
    float card_radius = 0.0f;     // the rounding of the card's corners, canvas pixels
  };
  std::function<std::optional<Canvas>(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                      const std::optional<BackgroundStyle>& background,
                                      const std::optional<orvel_core::OutSize>& out_size,
                                      const std::optional<Shot3d>& three_d)>
      compose;
  std::function<void(std::span<uint8_t> bgra, uint32_t width, uint32_t height, float radius)> clip_corners;
  // A flat look's canvas (no 3D) made a band of rows at a time, the bytes
  // `compose` gives, for an output that never holds it whole.
  struct CanvasRows {
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<float, 4> card{};
    float card_radius = 0.0f;
    // Rows [first, end) into `out`, packed; safe on several threads at once.
    std::function<void(uint32_t first, uint32_t end, uint8_t* out)> rows;
    // `clip_corners` on rows [first, end) of the canvas, held packed at `rows`.
    std::function<void(uint8_t* rows, uint32_t first, uint32_t end, float radius)> clip_corners;
  };
  // None where the look is not made so; the caller composes it whole.
  std::function<std::optional<CanvasRows>(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                          const std::optional<BackgroundStyle>& background,
                                          const std::optional<orvel_core::OutSize>& out_size)>
      compose_rows;
};

// The snapshot of the editor as it is now (both overlay flags false).
OutputSnapshot take_output_snapshot(const EditorModel& m);

// The snapshot of a loaded shot package as an editor that reopens it would
// take it: its base, layers, image overlays and look.
OutputSnapshot package_snapshot(const LoadedShotPackage& package);

// The base with the image overlays drawn in, as the snapshot's flags ask: a
// new buffer when there are overlays, else the shot itself.
BaseImage output_base(const OutputSnapshot& s);

// The final image when composing would add nothing to the base (no layers,
// look, turn, watermark or rounded corners): the base itself, its pixels
// shared rather than copied. None when there is more to draw or the base has
// no whole picture.
std::optional<BaseImage> output_as_base(const OutputSnapshot& s);

// The final image: layers, transform, watermark, look and corners in the
// editor's order. None when the look cannot be composed or the image has no
// pixels. A digital watermark is hidden in the result at once with
// `EmbedNow`; an output that still scales or encodes lossily passes
// `Deferred` and calls `mark_final_pixels` on what it encodes.
std::optional<ComposedImage> compose_output(
    const OutputSnapshot& s, const LookFunctions& look,
    shot_annotate::DigitalMark digital = shot_annotate::DigitalMark::EmbedNow);

// The bytes of an 8-bit PNG of BGRA pixels, deflated for speed over size
// (a copy is waited for and kept by no one); none for a side of 0 (a PNG
// without pixels is not a valid file), a buffer shorter than the image or
// an encoder failure.
std::optional<std::string> bgra_to_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// The job of every clipboard copy: the PNG `bgra_to_png` writes of what
// `compose_output` composes. When that is the shot with layers over it and
// nothing more, the picture is never made whole: only the rows the layers
// reach are drawn, the rest are read from the shot.
std::optional<std::string> encode_output_png(const OutputSnapshot& s, const LookFunctions& look);

// `encode_output_png`'s bytes written where `sink` places them, and
// `sink.written` told before the job gives back its scratch memory: a copy
// hands the bytes to the clipboard without copying them, as soon as they
// are whole. False when there is no picture to write or it could not be
// written.
bool encode_output_png_into(const OutputSnapshot& s, const LookFunctions& look,
                            const orvel_codecs::PngSink& sink);

// Whether the editor holds more than the plain shot, so that closing it
// with the copy-on-close setting copies: layers, image overlays, a
// watermark, a background or output size, a corner radius of 0.5 or more,
// a turn or flip, or 3D. The Close command and the release of the editor
// use this one test.
bool has_content_to_copy(const EditorModel& m);

// The corner radius in effect: the background's when one is set, else the
// editor's own.
float effective_radius(const Look& look);

// Layers drawn over a whole beautified canvas (W x H BGRA) kept to the
// shot's card: every pixel of `drawn` off the card (`card` in fractions of
// the canvas, its corners rounded by `card_radius` canvas pixels) goes back
// to `under`, the canvas without the layers, blended across the outline's
// anti-aliased pixel.
void keep_layers_on_card(std::span<uint8_t> drawn, std::span<const uint8_t> under, uint32_t width,
                         uint32_t height, const std::array<float, 4>& card, float card_radius);

// The same for a band of such a canvas: `drawn` holds its rows from
// `first_row` on, `under` the whole canvas without the layers.
void keep_band_on_card(std::span<uint8_t> drawn, uint32_t first_row, std::span<const uint8_t> under,
                       uint32_t width, uint32_t height, const std::array<float, 4>& card, float card_radius);

}  // namespace orvel_app::annotate
