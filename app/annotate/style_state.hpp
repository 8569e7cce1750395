// The editor's style edits in progress and what they reach outside the
// model: the slider kinds of the side panel, the colour targets a swatch
// block or the colour dialog applies to, the value a held slider shows before
// its release commits it, the colours the open colour dialog previews on a
// layer, and the hooks the window fills (settings memory, text refitting).
//
// The operations on these live in colour_targets.hpp and style_edit.hpp; the
// editor model holds the state (editor_model.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/document/shot_watermark.hpp"
#include "app/document/text_fit.hpp"

namespace orvel_app::annotate {

// A slider of the annotation properties; the value is the stored kind byte.
enum class PropSlider : uint8_t {
  Stroke = 0,
  Opacity = 1,  // the spotlight's dim as well
  Roundness = 2,
  TextSize = 3,
  BlockSize = 4,
  Blur = 5,  // the spotlight's background blur as well
  TextBackgroundRadius = 6,
  Magnify = 7,
};
inline constexpr size_t kPropSliderCount = 8;

// What a picked colour applies to. `stop` is the gradient stop's index for
// `GradientStop` and 0 otherwise.
struct ColorTarget {
  enum class Tag : uint8_t {
    Stroke = 0,          // the selected layer's colour, or the tool's
    TextBackground = 1,  // a text layer's background
    StepText = 2,        // a step marker's number
    Watermark = 3,
    BackgroundSolid = 4,   // the background's first colour as a solid fill
    BackgroundColor1 = 5,  // the background's first colour
    BackgroundColor2 = 6,  // the background's second colour
    GradientStop = 7,      // one stop of the custom gradient
  };
  Tag tag = Tag::Stroke;
  uint8_t stop = 0;

  static constexpr ColorTarget gradient_stop(uint8_t i) { return {Tag::GradientStop, i}; }
  friend constexpr bool operator==(ColorTarget, ColorTarget) = default;
};

// The target of an open colour dialog: both first-colour targets share one,
// and a gradient stop keeps its index beside it.
enum class ColorPanelTarget : uint8_t {
  Stroke = 0,
  TextBackground = 1,
  StepText = 2,
  Watermark = 3,
  BackgroundColor1 = 4,
  BackgroundColor2 = 5,
  GradientStop = 6,
};

// The value of a property slider held over the selected layer: the layer
// keeps its stored value until the release writes this one.
struct LiveSliderEdit {
  size_t layer = 0;
  PropSlider kind = PropSlider::Stroke;
  float value = 0.0f;
  friend bool operator==(const LiveSliderEdit&, const LiveSliderEdit&) = default;
};

// A colour the open colour dialog previews on a layer.
struct PendingColor {
  size_t layer = 0;
  std::string text;  // "#RRGGBB"
  friend bool operator==(const PendingColor&, const PendingColor&) = default;
};

// The open colour dialog: what its colour goes to.
struct ColorPanelBinding {
  ColorPanelTarget target = ColorPanelTarget::Stroke;
  uint8_t stop = 0;  // the gradient stop, for that target
};

// What the style edits need from outside the model. The window fills them;
// an empty hook does nothing (headless tests fill what they watch).
struct StyleHooks {
  // Stores the current (or the selected layer's) style as its tool's
  // remembered style, when remembering is on.
  std::function<void()> remember_tool_prefs;
  // Stores the watermark as the remembered one.
  std::function<void()> remember_watermark;
  // The remembered watermark, taken when a watermark is first made.
  std::function<std::optional<ShotWatermark>()> remembered_watermark;
  // Refits a text layer's box to its text (the text being typed when that
  // layer is being edited). Without it the layer's own text is fitted with
  // `measure`.
  std::function<void(size_t layer)> refit_text_layer;
  // Re-wraps the text being typed after its size or background changed.
  std::function<void()> rewrap_edit_text;
  // Measures text for fitting text layers.
  shot_annotate::TextMeasure measure;
};

}  // namespace orvel_app::annotate
