// The layer document of one annotated screenshot: the ordered annotation
// layers drawn over the capture, the numbering of step markers and the
// snapshots taken before edits.
//
// The layer list is shared and copied on write: a snapshot (an undo entry of
// the document or of the editor, a list handed to a background renderer) is a
// reference to the list as it was, and the next edit copies the list before
// changing it, so a snapshot never changes. Positions are normalised to the
// canvas; edits may move them off the canvas but keep every coordinate within
// -1.5..2.5. The document is used on the UI thread; snapshots may be read on
// any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/document/overlay_layer.hpp"

namespace orvel_app {

// One layer of an annotated screenshot: its kind, the layer and the group it
// moves with.
struct ShotLayer {
  OverlayMode mode = OverlayMode::Box;
  OverlayLayer layer;
  std::optional<uint32_t> group;

  friend bool operator==(const ShotLayer&, const ShotLayer&) = default;
};

using LayerList = std::vector<ShotLayer>;
// A layer list that may be shared; it never changes while shared.
using SharedLayers = std::shared_ptr<const LayerList>;

// The style of the arrow of a step link.
struct StepLinkArrow {
  std::optional<std::string> color;  // colour text; none keeps the arrow's default colour
  bool width_given = false;          // `width` replaces the default stroke width
  float width = 0.0f;                // px
  OverlayArrowHead head = OverlayArrowHead::Open;
};

// The layers a step link adds: an arrow from the source step to a new step.
struct StepLink {
  ShotLayer arrow;
  ShotLayer step;
};

// The outcome of an operation that may append a layer.
struct LayerAdded {
  bool added = false;
  size_t index = 0;  // of the new layer, when added
  friend bool operator==(const LayerAdded&, const LayerAdded&) = default;
};

// The label a new step gets, and whether it is the user's own sequence
// rather than the automatic numbering.
struct StepLabel {
  std::string text;
  bool custom = false;
  friend bool operator==(const StepLabel&, const StepLabel&) = default;
};

class AnnotateDoc {
 public:
  // Snapshots kept by `checkpoint`, newest last.
  static constexpr size_t kMaxUndo = 40;

  explicit AnnotateDoc(LayerList layers = {}, uint32_t step_start = 1,
                       StepNumberFormat step_format = StepNumberFormat::Decimal);
  // From a shared list (an editor undo entry); the list is copied on the
  // first edit.
  AnnotateDoc(SharedLayers layers, uint32_t step_start, StepNumberFormat step_format);

  const LayerList& layers() const { return *layers_; }
  // Another reference to the current list, which later edits leave alone.
  SharedLayers shared_layers() const { return layers_; }
  const std::deque<SharedLayers>& undo() const { return undo_; }
  const std::deque<SharedLayers>& redo() const { return redo_; }
  uint32_t step_start() const { return step_start_; }
  StepNumberFormat step_format() const { return step_format_; }
  void set_step_start(uint32_t start) { step_start_ = start; }
  void set_step_format(StepNumberFormat format) { step_format_ = format; }

  // Keeps a reference to the current list in `undo` (at most 40, oldest
  // dropped first) and empties `redo`.
  void checkpoint();
  // The list for changing, copied first when anything else shares it.
  LayerList& layers_mut();
  void replace_layers(LayerList layers);

  // Removal takes a snapshot and renumbers the steps; indices out of range
  // are ignored, and with none left nothing happens.
  void remove_layer(size_t index);
  void remove_layers(std::span<const size_t> indices);

  // Sets a step's label to the cleaned `text`, marking it custom. False when
  // the index is no step, the cleaned text is empty or nothing changes.
  bool set_step_label(size_t index, std::string_view text);
  // Moves a step's label one position in the direction's sign.
  bool bump_step_label(size_t index, int32_t direction);
  // Gives a new step layer (not yet in the list) the next label.
  void write_next_step_label(OverlayLayer& step) const;

  // The arrow and new step of a link from the step at `index` towards
  // (x, y), or none when the index is no step or the markers would overlap.
  std::optional<StepLink> preview_step_link(size_t index, const StepLinkArrow& arrow, float x, float y,
                                            float canvas_w, float canvas_h) const;
  // Appends the previewed link (after a snapshot); `index` is the new step's.
  LayerAdded push_step_link(size_t index, const StepLinkArrow& arrow, float x, float y, float canvas_w,
                            float canvas_h);

  // Moves a layer and its free points by (dx, dy), clamped to -1.5..2.5.
  void patch_translate(size_t index, float dx, float dy);
  // Appends a pen stroke through `points` (after a snapshot). A single point
  // becomes a two-point stroke; no points add nothing. The colour text
  // defaults to "#EF4444", the width to 6 px.
  LayerAdded push_pen_stroke(std::span<const OverlayPoint> points, std::optional<std::string_view> color,
                             bool width_given, float width);
  // Bends a curved arrow towards the side of the pointer trail.
  void retarget_curve_trail(size_t index, std::span<const OverlayPoint> trail);

  // The canvas in pixels before and after a cut. Given to a cut, it keeps
  // every layer's size in pixels: sizes stored as fractions of the canvas
  // (boxes, and text and cells that follow its shorter side) are rescaled so
  // that a box still frames what it marked.
  struct CutSizes {
    float before_w = 0.0f;
    float before_h = 0.0f;
    float after_w = 0.0f;
    float after_h = 0.0f;
  };

  // Removes the band y0..y1 (normalised) from the document: layers inside
  // it go, the others close up. Bands thinner than 0.000001 or at least
  // 0.998 of the canvas change nothing.
  void slice_vertical_band(float y0, float y1, std::optional<CutSizes> sizes = std::nullopt);
  // Keeps the part of the document inside the rectangle, which becomes the
  // whole canvas. Rectangles 0.01 or less a side change nothing.
  void crop(float x, float y, float w, float h, std::optional<CutSizes> sizes = std::nullopt);

  // Writes the automatic numbers into the steps whose label is not custom.
  void renumber_steps();
  // The label the next step gets: the automatic number after an automatic
  // sequence, or the last label moved on by one after a custom one.
  StepLabel next_step_label() const;

 private:
  // The step layer at `index`, or nullptr.
  const ShotLayer* step_at(size_t index) const;

  std::deque<SharedLayers> undo_;  // oldest first
  std::deque<SharedLayers> redo_;  // never filled by the document itself; emptied by checkpoint
  SharedLayers layers_;
  // layers_ was allocated by this document as a mutable list, so it may be
  // changed in place once nothing else refers to it; a list handed in from
  // outside is copied on the first edit.
  bool owned_ = true;
  uint32_t step_start_ = 1;  // number of the first automatically numbered step
  StepNumberFormat step_format_ = StepNumberFormat::Decimal;
};

namespace shot_annotate {

// The ends of the arrow linking a step marker at `source` to a new one at
// `target`, both of `size` (the markers' size fraction), on a W x H canvas:
// from the source's rim to the target's rim, 12 pixels clear of each. None
// when the markers would touch.
std::optional<std::pair<OverlayPoint, OverlayPoint>> step_link_arrow_ends(OverlayPoint source, float size,
                                                                          OverlayPoint target, float canvas_w,
                                                                          float canvas_h);

// The arrow and step of a link from the step `source` towards (x, y); the new
// step takes `next_label` and the `custom` flag.
std::optional<StepLink> preview_step_link_from_layer(const OverlayLayer& source, const StepLinkArrow& arrow,
                                                     std::string next_label, bool custom, float x, float y,
                                                     float canvas_w, float canvas_h);

}  // namespace shot_annotate
}  // namespace orvel_app
